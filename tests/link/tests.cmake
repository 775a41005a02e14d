rirazoduz_unit_tests(link_tests link)

# The back end without a window, driven over its standard streams by the Python tests.
add_executable(link_host link/host/link_host.cpp)
target_link_libraries(link_host PRIVATE rirazoduz_backend)

rirazoduz_py_test(link_agent_tests link/test_agent_server.py)
rirazoduz_py_test(link_agent_peer_tests link/test_agent_peers.py)
rirazoduz_py_test(link_console_tests link/test_console_link.py)
rirazoduz_py_test(link_end_to_end_tests link/test_end_to_end.py)
rirazoduz_py_test(link_program_tests link/test_program_roles.py)

# The same host with the Agent's server compiled again with assertions on, Boost's included:
# Beast checks how its streams are used.
add_executable(link_host_checked link/host/link_host.cpp ${CMAKE_SOURCE_DIR}/src/link/agent_server.cpp)
target_compile_options(link_host_checked PRIVATE -UNDEBUG -O0)
target_link_libraries(link_host_checked PRIVATE rirazoduz_backend)
