# The criteria tests run real and fake outside programs: every case runs under tests/ns-run,
# in namespaces of its own (only loopback, a private /tmp). The iperf3 cases start their own
# server on 5201 and take its lock.
#
# The emulator must be on the target before gtest_discover_tests reads it, so it is given
# as the default for the targets made here.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_SOURCE_DIR}/ns-run)
rirazoduz_unit_tests(criteria_tests criteria LINK rirazoduz_engine UNITY)
rirazoduz_unit_tests(criteria_iperf3_tests criteria/iperf3 LINK rirazoduz_engine PROPERTIES RESOURCE_LOCK iperf3_5201)
unset(CMAKE_CROSSCOMPILING_EMULATOR)
