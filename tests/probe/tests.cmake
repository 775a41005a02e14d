# The probe tests talk to echoes of their own on loopback; each case runs under tests/ns-run,
# in namespaces of its own.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_SOURCE_DIR}/ns-run)
rirazoduz_unit_tests(probe_tests probe LINK rirazoduz_engine UNITY)
# The allocation count replaces the global operator new: a binary of its own.
add_executable(probe_allocation_tests ${CMAKE_CURRENT_LIST_DIR}/probe_allocations.cpp)
target_link_libraries(probe_allocation_tests PRIVATE rirazoduz_backend GTest::gtest_main)
target_include_directories(probe_allocation_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
# GCC 12 takes the replacement's free() for a mismatch with the operator new it inlined.
target_compile_options(probe_allocation_tests PRIVATE -Wno-mismatched-new-delete)
gtest_discover_tests(probe_allocation_tests DISCOVERY_TIMEOUT 30)
unset(CMAKE_CROSSCOMPILING_EMULATOR)
