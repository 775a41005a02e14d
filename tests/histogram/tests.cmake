# The histogram module on its own: no other module is linked in.
file(GLOB histogram_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.cpp)
add_executable(histogram_tests ${histogram_test_sources})
target_link_libraries(histogram_tests PRIVATE rirazoduz_histogram GTest::gtest_main)
gtest_discover_tests(histogram_tests DISCOVERY_TIMEOUT 30)
