# The application's own tests: the command table and the dispatcher, start-up, each module's
# commands as the page calls them, the remote calls and the probe's commands over a real link.
# The rig's and the criteria's commands run fake outside programs, the probe's talk to echoes
# and a stand-in Agent on loopback: every case runs under tests/ns-run, as theirs do.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_SOURCE_DIR}/ns-run)
rirazoduz_unit_tests(app_tests app LINK rirazoduz_app UNITY)
# The two over a real link stay units of their own.
set_source_files_properties(app/remote_call_test.cpp app/probe_commands_test.cpp
  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
unset(CMAKE_CROSSCOMPILING_EMULATOR)
