# The window shell: its pure parts as unit tests, the real window through WebKitWebDriver.
# The shell compiles with the window toolkit's flags: no shared precompiled header.
rirazoduz_unit_tests(window_unit_tests window LINK rirazoduz_shell NO_PCH)

# Each file is one test process with its own Xvfb and WebKitWebDriver, so they run in parallel.
rirazoduz_py_test(window_shell_tests window/test_window.py)
rirazoduz_py_test(window_dialog_tests window/test_dialogs.py)
rirazoduz_py_test(window_storage_tests window/test_storage.py)
rirazoduz_py_test(window_manager_tests window/test_window_manager.py)
rirazoduz_py_test(window_link_tests window/test_links.py)
rirazoduz_py_test(window_bridge_input_tests window/test_bridge_input.py)
rirazoduz_py_test(window_context_menu_tests window/test_context_menu.py)
rirazoduz_py_test(window_first_paint_tests window/test_first_paint.py)
# Slow on purpose: every answer comes 15 s after its call, five times in each of six windows.
rirazoduz_py_test(window_late_answer_tests window/test_late_answers.py TIMEOUT 900)
rirazoduz_py_test(window_event_flood_tests window/test_event_flood.py TIMEOUT 300)
