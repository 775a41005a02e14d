# Strict reader benchmark: `cmake --build <dir> --target json_reader_bench_run`.
add_executable(json_reader_bench EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/json_reader_bench.cpp)
target_link_libraries(json_reader_bench PRIVATE rirazoduz_backend)
add_custom_target(json_reader_bench_run
  COMMAND $<TARGET_FILE:json_reader_bench>
  DEPENDS json_reader_bench USES_TERMINAL)
