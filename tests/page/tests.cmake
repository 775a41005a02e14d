# The page shell, driven in the real window through tests/window/harness.py. Each file is
# one test process with its own display, so the two run in parallel.
rirazoduz_py_test(page_shell_tests page/test_page.py)
rirazoduz_py_test(page_polling_tests page/test_page_polling.py)
