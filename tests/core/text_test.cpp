#include "core/text.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace {

const std::string fffd = "\xEF\xBF\xBD";

TEST(LossyUtf8, OneReplacementPerMaximalInvalidSubpart) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xff\xff", fffd + fffd},
        {"a\xE2\x82", "a" + fffd},            // truncated three-byte sequence
        {"\xE2\x28\xA1", fffd + "(" + fffd},  // bad continuation, then a stray one
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xF0\x9F\x98", fffd},
        {"\xED\xA0\x80", fffd + fffd + fffd},  // surrogate: E0..9F only after ED
        {"\xC0\xAF", fffd + fffd},             // overlong
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
    };
    for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
}

TEST(Uuid, IsVersionFourLowerCaseAndFresh) {
    const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        auto u = new_uuid_v4();
        EXPECT_TRUE(std::regex_match(u, form)) << u;
        seen.insert(u);
    }
    EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
