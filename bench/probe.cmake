# Latency probe self-overhead: `cmake --build <dir> --target probe_bench_run` (needs irtt:
# scripts/install-deps --bench).
add_executable(probe_bench_echo EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/probe_echo.c)
add_executable(probe_bench_floor EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/probe_floor.c)
add_executable(probe_bench EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/probe_bench.cpp)
target_link_libraries(probe_bench PRIVATE rirazoduz_backend)
target_compile_definitions(probe_bench PRIVATE
  PROBE_ECHO="$<TARGET_FILE:probe_bench_echo>"
  PROBE_FLOOR="$<TARGET_FILE:probe_bench_floor>")
add_dependencies(probe_bench probe_bench_echo probe_bench_floor)
add_custom_target(probe_bench_run
  COMMAND ${CMAKE_SOURCE_DIR}/tests/ns-run $<TARGET_FILE:probe_bench>
  DEPENDS probe_bench USES_TERMINAL)
