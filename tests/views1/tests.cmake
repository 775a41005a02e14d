# The Agent, Connection and Console rig views, driven in the real window through
# tests/window/harness.py. Each file is one test process with its own display.
rirazoduz_py_test(views1_agent_tests views1/test_agent_views.py)
rirazoduz_py_test(views1_layout_tests views1/test_layout.py)
rirazoduz_py_test(views1_console_tests views1/test_console_views.py)
rirazoduz_py_test(views1_end_to_end_tests views1/test_end_to_end.py)

# The Agent's LAN addresses need an interface besides loopback: this file runs in a network
# namespace of its own (lan-ns) with a veth pair.
add_test(NAME views1_lan_tests
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/views1/lan-ns
          ${RIRAZODUZ_PYTHON} -m pytest -q -p no:cacheprovider ${CMAKE_CURRENT_SOURCE_DIR}/views1/test_agent_lan.py)
set_tests_properties(views1_lan_tests PROPERTIES
  ENVIRONMENT "RIRAZODUZ_BIN=$<TARGET_FILE:rirazoduz>;RIRAZODUZ_BUILD_DIR=${CMAKE_BINARY_DIR};RIRAZODUZ_TESTS_DIR=${CMAKE_CURRENT_SOURCE_DIR};PYTHONDONTWRITEBYTECODE=1")
