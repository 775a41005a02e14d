# Window benchmark against MiniBrowser: `cmake --build <dir> --target bench_window`.
# Runs in a private network namespace (loopback only) like the tests.
add_custom_target(bench_window
  COMMAND ${CMAKE_COMMAND} -E env RIRAZODUZ_BIN=$<TARGET_FILE:rirazoduz>
          unshare -n sh -c "ip link set lo up && exec /usr/bin/python3 \"$0\"" ${CMAKE_SOURCE_DIR}/bench/window_bench.py
  DEPENDS rirazoduz
  USES_TERMINAL
  VERBATIM
  COMMENT "Window: RirazOduz against MiniBrowser")

# Console and page memory under an event flood from a stand-in Agent, and a page call in
# the middle of it: `cmake --build <dir> --target bench_window_flood`.
add_custom_target(bench_window_flood
  COMMAND ${CMAKE_COMMAND} -E env RIRAZODUZ_BIN=$<TARGET_FILE:rirazoduz>
          unshare -n sh -c "ip link set lo up && exec /usr/bin/python3 \"$0\"" ${CMAKE_SOURCE_DIR}/bench/window_flood_bench.py
  DEPENDS rirazoduz
  USES_TERMINAL
  VERBATIM
  COMMENT "Window: Console memory under an event flood")
