#include "core/echo_port.hpp"

#include <gtest/gtest.h>

namespace {

TEST(EchoPort, TheNextPortAndTheLastStaysTheLast) {
    struct Case {
        std::uint16_t listen, echo;
    };
    for (const Case c : {Case{7745, 7746}, Case{0, 1}, Case{1023, 1024}, Case{65534, 65535}, Case{65535, 65535}}) {
        SCOPED_TRACE(c.listen);
        EXPECT_EQ(echo_port_for(c.listen), c.echo);
    }
}

}  // namespace
