# Name lookups and connects, under tests/ns-run: a network namespace with only loopback and
# a mount namespace of its own, so a test can put its own resolv.conf in place.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_SOURCE_DIR}/ns-run)
rirazoduz_unit_tests(net_tests net LINK rirazoduz_core)
unset(CMAKE_CROSSCOMPILING_EMULATOR)
