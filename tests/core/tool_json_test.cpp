// The reader of outside programs' JSON: a repeated key keeps its last value, the rest is
// as strict as the records' reader.
#include <gtest/gtest.h>

#include <string>

#include "core/text.hpp"
#include "core/tool_json.hpp"

namespace {

TEST(ToolJson, RepeatedKeysKeepTheLastValueAtTheFirstPlace) {
    // As iperf3 3.12 writes the start of a run with two streams.
    const auto r = parse_tool_json(R"({"start": {"tcp_mss_default": 32768, "sock_bufsize": 0,
        "sndbuf_actual": 16384, "rcvbuf_actual": 131072, "sock_bufsize": 0, "sndbuf_actual": 16385,
        "rcvbuf_actual": 131073, "test_start": {"num_streams": 2}}})");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(json_text(*r),
              R"({"start":{"tcp_mss_default":32768,"sock_bufsize":0,"sndbuf_actual":16385,)"
              R"("rcvbuf_actual":131073,"test_start":{"num_streams":2}}})");
    // The strict reader keeps refusing the same text.
    EXPECT_FALSE(parse_json_strict(R"({"a": 1, "a": 2})").ok());
}

TEST(ToolJson, ValuesAndFailures) {
    const std::string deepest = std::string(json_max_depth, '[') + std::string(json_max_depth, ']');
    const std::string too_deep = "[" + deepest + "]";
    struct Case {
        std::string text;
        std::string expected;  // the compact value, or "error: " and the start of its text
    } cases[] = {
        {R"({"a": {"x": 1}, "a": [true, null]})", R"({"a":[true,null]})"},
        {R"({"a": 1, "b": 2, "a": 3, "a": 4})", R"({"a":4,"b":2})"},
        {R"([{"k": 1, "k": 2}, {"k": 3}])", R"([{"k":2},{"k":3}])"},
        {"  \"text\"\n", R"("text")"},
        {deepest, deepest},
        {too_deep, "error: nesting deeper than 64 levels"},
        {R"({"a": 1} trailing)", "error: parse error at line 1, column 12: syntax error while parsing value - "
                                 "invalid literal; last read: '1} tra'; expected end of input"},
        {R"({"a": 1,})", "error: parse error at line 1, column 9: syntax error while parsing object key - "
                         "unexpected '}'; expected string literal"},
        {"", "error: parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; "
             "expected '[', '{', or a literal"},
        {"\"\xff\"", "error: parse error at line 1, column 2: syntax error while parsing value - invalid string: "
                     "ill-formed UTF-8 byte"},
    };
    // A failure inside a character is still told in valid UTF-8.
    const auto broken = parse_tool_json("{\xc3\xa9: 1}");
    ASSERT_FALSE(broken.ok());
    EXPECT_TRUE(is_valid_utf8(broken.error())) << broken.error();
    for (const auto& c : cases) {
        const auto r = parse_tool_json(c.text);
        const std::string got = r ? json_text(*r) : "error: " + r.error();
        if (c.expected.rfind("error: ", 0) == 0)
            EXPECT_EQ(got.rfind(c.expected, 0), 0u) << c.text << " gave " << got;
        else
            EXPECT_EQ(got, c.expected) << c.text;
    }
}

}  // namespace

namespace {

// Small objects find their repeats by their own key list and larger ones through a table
// built on the way: a repeat is found, and lands at its first place, at every size and
// position around that change.
TEST(ToolJson, RepeatsFoundAtEveryObjectSize) {
    for (int size = 1; size <= 20; ++size) {
        std::string keys;
        for (int i = 0; i < size; ++i) keys += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
        ASSERT_TRUE(parse_json_strict("{" + keys + "}").ok()) << size;
        for (int again = 0; again < size; ++again) {
            const std::string text = "{" + keys + ",\"k" + std::to_string(again) + "\":-1,\"z\":0}";
            auto strict = parse_json_strict(text);
            ASSERT_FALSE(strict.ok()) << text;
            EXPECT_EQ(strict.error(), "duplicate key \"k" + std::to_string(again) + "\"") << text;
            auto kept = parse_tool_json(text);
            ASSERT_TRUE(kept.ok()) << text;
            ASSERT_EQ(kept->size(), static_cast<std::size_t>(size + 1)) << text;
            auto at = kept->begin();
            std::advance(at, again);
            EXPECT_EQ(at.key(), "k" + std::to_string(again)) << text;
            EXPECT_EQ(at.value(), -1) << text;
            EXPECT_EQ(kept->back(), 0) << text;
        }
    }
}

}  // namespace
