# Station batch benchmark: `cmake --build <dir> --target rig_batch_bench_run`.
add_executable(rig_batch_bench EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/rig_batch_bench.cpp)
target_link_libraries(rig_batch_bench PRIVATE rirazoduz_backend)
target_compile_definitions(rig_batch_bench PRIVATE
  RIRAZODUZ_FAKES_DIR="${CMAKE_SOURCE_DIR}/tests/fakes"
  RIRAZODUZ_TESTS_DIR="${CMAKE_SOURCE_DIR}/tests"
  RIRAZODUZ_BENCH_FAKES_DIR="${CMAKE_SOURCE_DIR}/bench/rig_fakes")
add_custom_target(rig_batch_bench_run
  COMMAND ${CMAKE_SOURCE_DIR}/tests/ns-run $<TARGET_FILE:rig_batch_bench>
  DEPENDS rig_batch_bench USES_TERMINAL)
