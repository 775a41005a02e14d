/*
 * Checks, mostly by tables of inputs and expected results, how text is made valid UTF-8, trimmed,
 * split, shortened and read as numbers, and that generated ids have the right form and differ. A
 * loop walks each table with EXPECT checks, which carry on after a failure, so one run can report
 * several bad rows. The tests keep no state between them and can run in any order; they share only
 * the replacement text and the helper that turns a parsed number back into text.
 */
#include "core/text.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <set>
#include <tuple>

namespace {

// U+FFFD, the replacement character, as its three UTF-8 bytes.
const std::string fffd = "\xEF\xBF\xBD";

// A sequence is given up at the first byte that cannot continue it, and that byte is then looked
// at afresh. In E2 28 A1 the E2 is replaced, 28 survives as "(", and the stray A1 is replaced.
// After F4 a second byte of 90 would pass U+10FFFF, so F4 stands alone and the three bytes after
// it are strays: four replacements.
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

TEST(ValidUtf8, KeepsValidTextAndReplacesInvalidBytes) {
    // The row with a NUL gives its length because a string built from the bare literal would stop
    // at the NUL. Its nine bytes include the literal's own terminator, so a trailing NUL must be
    // kept as well.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"caf\xC3\xA9 \xE2\x80\x94 ok", "caf\xC3\xA9 \xE2\x80\x94 ok"},
        {"last read: 'tru\xE2\x82'", "last read: 'tru" + fffd + "'"},  // ends inside a character
        {"\xff", fffd},
        {std::string("nul\0kept", 9), std::string("nul\0kept", 9)},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(valid_utf8(in), out) << in;
}

TEST(TextHelpers, FixedDecimals) {
    // Rounding works on the stored binary value. 0.25 and 1234.5 are exact ties and go to the even
    // digit, 0.2 and 1234, while 0.35 and 30.15f are stored slightly below what is written and so
    // round down. Large values are written out in full, without an exponent.
    const std::tuple<double, int, const char*> cases[] = {
        {5.0333, 1, "5.0"}, {0.25, 1, "0.2"}, {0.35, 1, "0.3"}, {30.15f, 1, "30.1"}, {1234.5, 0, "1234"},
        {-2.06, 1, "-2.1"}, {0.0, 1, "0.0"},  {1e20, 1, "100000000000000000000.0"},
    };
    for (const auto& [value, digits, text] : cases) EXPECT_EQ(fixed_text(value, digits), text) << value;
}

// first_word skips leading space, but first_line keeps it and drops only the line end, including a
// carriage return before the line feed.
TEST(TextHelpers, SpaceWordsAndLines) {
    const std::tuple<std::string_view, std::string_view, std::string_view, std::string_view> cases[] = {
        // text, trimmed, first word, first line
        {"", "", "", ""},
        {" \t\r\n\v\f", "", "", " \t"},
        {"  phy#1 \r\n next", "phy#1 \r\n next", "phy#1", "  phy#1 "},
        {"-47 dBm\r\n", "-47 dBm", "-47", "-47 dBm"},
        {"one\n\ntwo", "one\n\ntwo", "one", "one"},
    };
    for (const auto& [text, trimmed, word, line] : cases) {
        EXPECT_EQ(trim_space(text), trimmed) << text;
        EXPECT_EQ(first_word(text), word) << text;
        EXPECT_EQ(first_line(text), line) << text;
    }
}

// A line feed ends a line rather than starting another, so "one\n" is one line and empty text has
// none. Unlike first_line, lines_of leaves the carriage return on the line.
TEST(TextHelpers, LinesEndAtLineFeeds) {
    using Lines = std::vector<std::string_view>;
    const std::pair<std::string_view, Lines> cases[] = {
        {"", {}},
        {"\n", {""}},
        {"one", {"one"}},
        {"one\n", {"one"}},
        {"one\r\n\ntwo", {"one\r", "", "two"}},
    };
    for (const auto& [text, lines] : cases) EXPECT_EQ(lines_of(text), lines) << text;
}

TEST(TextHelpers, Utf8PrefixAndShortening) {
    // Five characters in 11 bytes, of lengths 1, 2, 3, 4 and 1. utf8_prefix counts characters, so
    // 2 gives three bytes and 9 gives everything; shorten_utf8 counts bytes.
    const std::string mixed = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
    const std::pair<std::size_t, std::string> prefixes[] = {
        {0, ""}, {1, "a"}, {2, "a\xC3\xA9"}, {4, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"}, {9, mixed}};
    for (const auto& [count, prefix] : prefixes) EXPECT_EQ(utf8_prefix(mixed, count), prefix) << count;
    // The limit covers the text kept, not the ellipsis: limit 10 gives 13 bytes, and limit 0 still
    // gives the ellipsis. A limit inside a character falls back to that character's start, so 9
    // keeps only the first six bytes.
    const std::pair<std::size_t, std::string> shortened[] = {
        {11, mixed},                                        // fits whole
        {10, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\u2026"},  // cut before z
        {9, "a\xC3\xA9\xE2\x82\xAC\u2026"},                // inside the four-byte character
        {3, "a\xC3\xA9\u2026"},
        {2, "a\u2026"},
        {0, "\u2026"},
    };
    for (const auto& [limit, text] : shortened) EXPECT_EQ(shorten_utf8(mixed, limit), text) << limit;

    // Bytes that are not UTF-8 never come out as they are, cut or not.
    const std::tuple<std::string, std::size_t, std::string> invalid[] = {
        {"ab\xE2\x82", 10, "ab" + fffd},           // short enough, truncated character
        {"ab\xE2\x82xyz", 4, "ab" + fffd + "\u2026"},  // the broken sequence ends within the limit
        {"ab\xE2\x82xyz", 3, "ab\u2026"},            // ...or not
        {"\xff\xfe\xfd\xfc", 2, fffd + fffd + "\u2026"},
    };
    for (const auto& [in, limit, out] : invalid) {
        EXPECT_EQ(shorten_utf8(in, limit), out) << in << " " << limit;
        EXPECT_TRUE(is_valid_utf8(shorten_utf8(in, limit)));
    }
}

// What word_as_number gives, as text: the number as a stream writes it, or "none".
template <class Number>
std::string read_as(std::string_view word, NumberWord rules = {}) {
    const std::optional<Number> n = word_as_number<Number>(word, rules);
    if (!n) return "none";
    std::ostringstream out;
    // Unary plus promotes types narrower than int, so a one-byte integer would print as a number
    // and not as a character. The stream's default precision of six significant digits is enough
    // for the values in these tables.
    out << +*n;
    return out.str();
}

TEST(WordAsNumber, IntegersTakeTheWholeWordWithinTheirRange) {
    // The large words sit just past a type's top value: 65536 for uint16, 2147483648 for int32,
    // 4294967296 for uint32. An overflow must give nothing, not a wrapped value such as 0 for
    // 65536 in 16 bits; likewise a minus sign is refused for unsigned types.
    const std::tuple<std::string_view, const char*, const char*, const char*, const char*> cases[] = {
        // word, as int32, uint16, uint32, uint64
        {"42", "42", "42", "42", "42"},
        {"-47", "-47", "none", "none", "none"},
        {"0", "0", "0", "0", "0"},
        {"65535", "65535", "65535", "65535", "65535"},
        {"65536", "65536", "none", "65536", "65536"},
        {"2147483648", "none", "none", "2147483648", "2147483648"},
        {"4294967296", "none", "none", "none", "4294967296"},
        {"18446744073709551616", "none", "none", "none", "none"},
        {"", "none", "none", "none", "none"},
        {"42 ", "none", "none", "none", "none"},
        {" 42", "none", "none", "none", "none"},
        {"42dBm", "none", "none", "none", "none"},
        {"4.5", "none", "none", "none", "none"},
        {"0x10", "none", "none", "none", "none"},
        {"+42", "none", "none", "none", "none"},
        {"-", "none", "none", "none", "none"},
    };
    for (const auto& [word, i32, u16, u32, u64] : cases) {
        EXPECT_EQ(read_as<std::int32_t>(word), i32) << word;
        EXPECT_EQ(read_as<std::uint16_t>(word), u16) << word;
        EXPECT_EQ(read_as<std::uint32_t>(word), u32) << word;
        EXPECT_EQ(read_as<std::uint64_t>(word), u64) << word;
    }
}

TEST(WordAsNumber, FloatingPointAndTheRulesBesides) {
    // plain accepts exponents, inf and nan. The fixed rules here also set finite, and they are the
    // ones that refuse "1e3". With plus_sign a single leading plus is optional, and a number must
    // still follow it.
    const NumberWord plain, plus{.plus_sign = true}, finite{.finite = true}, fixed{.finite = true, .fixed = true};
    const std::tuple<std::string_view, NumberWord, const char*, const char*> cases[] = {
        // word, rules, as float, as double
        {"2.5", plain, "2.5", "2.5"},
        {"-0.25", plain, "-0.25", "-0.25"},
        {"1e3", plain, "1000", "1000"},
        {"1e3", fixed, "none", "none"},
        {"12.75", fixed, "12.75", "12.75"},
        {"inf", plain, "inf", "inf"},
        {"nan", plain, "nan", "nan"},
        {"inf", finite, "none", "none"},
        {"-nan", finite, "none", "none"},
        {"inf", fixed, "none", "none"},
        {"1e39", plain, "none", "1e+39"},
        {"", plain, "none", "none"},
        {"0.5ms", plain, "none", "none"},
        {"0.5 ", plain, "none", "none"},
        {".5", plain, "0.5", "0.5"},
        {"+2.5", plain, "none", "none"},
        {"+2.5", plus, "2.5", "2.5"},
        {"+inf", plus, "inf", "inf"},
        {"++2.5", plus, "none", "none"},
        {"+", plus, "none", "none"},
        {"2.5", plus, "2.5", "2.5"},
    };
    for (const auto& [word, rules, as_float, as_double] : cases) {
        EXPECT_EQ(read_as<float>(word, rules), as_float) << word;
        EXPECT_EQ(read_as<double>(word, rules), as_double) << word;
    }
    // The sign rule holds for integers too.
    EXPECT_EQ(read_as<std::int32_t>("+20", plus), "20");
    EXPECT_EQ(read_as<std::uint64_t>("+20", plus), "20");
    EXPECT_EQ(read_as<std::uint64_t>("++20", plus), "none");
}

TEST(Uuid, IsVersionFourLowerCaseAndFresh) {
    // The literal 4 is the version digit, and [89ab] holds the variant bits at the start of the
    // fourth group.
    const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        auto u = new_uuid_v4();
        EXPECT_TRUE(std::regex_match(u, form)) << u;
        seen.insert(u);
    }
    // The set drops duplicates, so a size of 50 means no two ids were equal.
    EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
