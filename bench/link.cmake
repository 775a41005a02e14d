# Link benchmarks: `cmake --build <dir> --target link_bench_run`. Loopback only.
add_executable(link_bench EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/link_bench.cpp ${CMAKE_SOURCE_DIR}/bench/link_echo_floor.c)
target_link_libraries(link_bench PRIVATE rirazoduz_backend)
add_custom_target(link_bench_run COMMAND $<TARGET_FILE:link_bench> DEPENDS link_bench USES_TERMINAL)
