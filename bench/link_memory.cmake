# The Agent's memory under the largest messages: `cmake --build <dir> --target link_memory_bench_run`. Loopback only.
add_executable(link_memory_bench EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/link_memory_bench.cpp)
target_link_libraries(link_memory_bench PRIVATE rirazoduz_backend)
add_custom_target(link_memory_bench_run COMMAND $<TARGET_FILE:link_memory_bench> DEPENDS link_memory_bench USES_TERMINAL)
