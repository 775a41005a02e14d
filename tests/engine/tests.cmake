# Every engine test runs under tests/ns-run, in namespaces of its own: only loopback up, a
# private /tmp. gtest_discover_tests reads the emulator when it is called, so it is set
# through the variable that initialises the target property.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_SOURCE_DIR}/ns-run)
rirazoduz_unit_tests(engine_tests engine LINK rirazoduz_engine UNITY)
# The checks that connect to port 5201 take the iperf3 lock.
rirazoduz_unit_tests(engine_iperf_tests engine/iperf LINK rirazoduz_engine PROPERTIES RESOURCE_LOCK iperf3_5201)
unset(CMAKE_CROSSCOMPILING_EMULATOR)
foreach(target engine_tests engine_iperf_tests)
  if(TARGET ${target})
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  endif()
endforeach()
