# The probe tests talk to echoes of their own on loopback; the commands' tests also to a
# stand-in Agent. Each case runs under tests/ns-run, in namespaces of its own.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_SOURCE_DIR}/ns-run)
# The commands' tests run the probe through the application's context, so they link it too.
rirazoduz_unit_tests(probe_tests probe LINK rirazoduz_engine rirazoduz_app)
unset(CMAKE_CROSSCOMPILING_EMULATOR)
