rirazoduz_unit_tests(link_tests link LINK rirazoduz_link UNITY)
# The tests of the two ends and of the echo stay units of their own.
set_source_files_properties(link/pair_token_test.cpp link/udp_echo_test.cpp
  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)

# The back end without a window, driven over its standard streams by the Python tests.
add_library(link_host_main OBJECT link/host/link_host.cpp)
target_link_libraries(link_host_main PRIVATE rirazoduz_backend)
target_precompile_headers(link_host_main REUSE_FROM rirazoduz_core)
add_executable(link_host $<TARGET_OBJECTS:link_host_main>)
target_link_libraries(link_host PRIVATE rirazoduz_backend)

rirazoduz_py_test(link_agent_tests link/test_agent_server.py)
rirazoduz_py_test(link_agent_peer_tests link/test_agent_peers.py)
rirazoduz_py_test(link_console_tests link/test_console_link.py)
rirazoduz_py_test(link_end_to_end_tests link/test_end_to_end.py)
rirazoduz_py_test(link_program_tests link/test_program_roles.py)

# The same host with the Agent's server compiled again with assertions on, Boost's included:
# Beast checks how its streams are used. The host's own file holds nothing of Beast and is
# shared with link_host; the server's stream operations, on a stream type of its own, are
# all compiled here with the checks.
add_executable(link_host_checked ${CMAKE_SOURCE_DIR}/src/link/agent_server.cpp $<TARGET_OBJECTS:link_host_main>)
target_compile_options(link_host_checked PRIVATE -UNDEBUG -O0)
target_link_libraries(link_host_checked PRIVATE rirazoduz_backend)
