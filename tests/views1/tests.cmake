# The Agent, Connection and Console rig views, driven in the real window through
# tests/window/harness.py. Each file is one test process with its own display.
rirazoduz_py_test(views1_agent_tests views1/test_agent_views.py)
rirazoduz_py_test(views1_layout_tests views1/test_layout.py)
rirazoduz_py_test(views1_console_tests views1/test_console_views.py)
rirazoduz_py_test(views1_end_to_end_tests views1/test_end_to_end.py)
