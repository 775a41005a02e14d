# The remote-call tests drive a whole Console state, so they link the application too.
rirazoduz_unit_tests(link_tests link LINK rirazoduz_link rirazoduz_app)

# The back end without a window, driven over its standard streams by the Python tests.
add_executable(link_host link/host/link_host.cpp)
target_link_libraries(link_host PRIVATE rirazoduz_backend)

rirazoduz_py_test(link_agent_tests link/test_agent_server.py)
rirazoduz_py_test(link_console_tests link/test_console_link.py)
rirazoduz_py_test(link_end_to_end_tests link/test_end_to_end.py)
rirazoduz_py_test(link_program_tests link/test_program_roles.py)
