# The application's own tests: the command table and the dispatcher, start-up, and each
# module's commands as the page calls them. The rig's and the criteria's commands run fake
# outside programs, so every case runs under tests/ns-run like theirs.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_SOURCE_DIR}/ns-run)
rirazoduz_unit_tests(app_tests app LINK rirazoduz_app UNITY)
unset(CMAKE_CROSSCOMPILING_EMULATOR)
