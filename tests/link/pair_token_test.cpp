#include <gtest/gtest.h>

#include "link/agent_server.hpp"
#include "link/console_link.hpp"

namespace {

// The first token entry decides, compared undecoded and with case. An entry without an equals sign
// spoils the match only when it comes before the token, and a second question mark ends the value.
TEST(PairToken, QueryRules) {
    const std::string t = "0a1b2c3d4e5f";
    const std::vector<std::pair<std::string, bool>> cases = {
        {"/?token=" + t, true},
        {"/?a=1&token=" + t, true},
        {"/?token=" + t + "&junk", true},
        {"/x/y?token=" + t, true},
        {"/?token=" + t + "?token=no", true},
        {"/?token=" + t + "=", false},
        {"/?junk&token=" + t, false},
        {"/?&token=" + t, false},
        {"/?token=no&token=" + t, false},
        {"/?token=%30a1b2c3d4e5f", false},
        {"/?Token=" + t, false},
        {"/?token=" + t.substr(0, 11), false},
        {"/?token= " + t, false},
        {"/", false},
        {"", false},
        {"/?", false},
    };
    for (const auto& [target, accepted] : cases) EXPECT_EQ(check_pair_token(target, t), accepted) << target;
}

TEST(PairToken, EmptyTokenAdmitsNobody) {
    EXPECT_FALSE(check_pair_token("/?token=", ""));
    EXPECT_FALSE(check_pair_token("/?token", ""));
}

// Only the first equals sign separates name from value.
TEST(PairToken, ValueWithEqualsSign) { EXPECT_TRUE(check_pair_token("/?token=a=b", "a=b")); }

TEST(PairToken, PercentEncoding) {
    EXPECT_EQ(percent_encode("0a1b2c3d4e5f"), "0a1b2c3d4e5f");
    EXPECT_EQ(percent_encode("a b~-._"), "a%20b~-._");
    // Encoding works byte by byte with capital hex digits, so one two-byte character gives two
    // escapes.
    EXPECT_EQ(percent_encode("\xc3\xa9/%+&="), "%C3%A9%2F%25%2B%26%3D");
    EXPECT_EQ(percent_encode(""), "");
}

}  // namespace
