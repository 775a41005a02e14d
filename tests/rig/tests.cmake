# The rig tests start real and fake outside programs: every case runs under tests/ns-run,
# in namespaces of its own with the fakes first on PATH. gtest_discover_tests reads the
# emulator when it is called, so it is set through the variable that initialises the
# target property, for this one target only.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_SOURCE_DIR}/ns-run)
rirazoduz_unit_tests(rig_tests rig LINK rirazoduz_rig UNITY)
unset(CMAKE_CROSSCOMPILING_EMULATOR)

# Through the real window (the harness of tests/window).
rirazoduz_py_test(rig_window_tests rig/test_rig_window.py)
