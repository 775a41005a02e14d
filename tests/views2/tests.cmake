# The Console's automation views (Baseline, Criteria, Wi-Fi 8, Test Library, Reports),
# driven in the real window through tests/window/harness.py against real and stand-in
# Agents. Each file is one test process with its own display, so they run in parallel.
rirazoduz_py_test(views2_checks_tests views2/test_checks.py)
rirazoduz_py_test(views2_wifi8_tests views2/test_wifi8.py)
rirazoduz_py_test(views2_library_tests views2/test_library.py)
rirazoduz_py_test(views2_screens_tests views2/test_screens.py)
