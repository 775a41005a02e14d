# Source checks that need no build.
rirazoduz_py_test(lint_tests lint/test_coroutine_lint.py)
