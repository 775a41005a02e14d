#include "core/json_reader.hpp"

#include "core/text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace {

enum class Colour { red, dark_blue };
}  // namespace
// A specialisation has to stand in a namespace that encloses its template, so the unnamed
// namespace is closed before it and opened again after. The strings are the spellings that the
// reader accepts, case included.
template <>
inline constexpr std::array enum_names<Colour> = {std::pair{Colour::red, "red"},
                                                  std::pair{Colour::dark_blue, "dark_blue"}};
namespace {

struct Sample {
    std::string name = "none";
    std::uint16_t port = 7;
    std::optional<std::uint32_t> channel;
    Colour colour = Colour::red;
    std::uint32_t count = 0;
};
}  // namespace
// The order here is the order of array elements and of written keys. An absent required field is
// an error, an absent plain field keeps its start value, and the bound is inclusive: count takes
// 1024 and refuses 1025.
RECORD_FIELDS(Sample, required_field("name", &Sample::name), field("port", &Sample::port),
              field("channel", &Sample::channel), field("colour", &Sample::colour),
              bounded_field("count", &Sample::count, 1024));

namespace {

struct Case {
    std::string_view text;
    // Empty: the text must read; else a part of the error message.
    const char* error;
};

TEST(StrictReader, TableOfCases) {
    // Unknown keys are skipped, yet a repeat inside them is still an error. Arrays may stop early
    // once the required name is given, but six values for five fields are too many. In the NUL
    // cases the byte is a zero-based offset: {"name":"a"} takes bytes 0 to 11, so the NUL after it
    // is at 12.
    const Case cases[] = {
        {R"({"name":"a"})", ""},
        {R"({"name":"a","port":7745})", ""},
        {R"({"name":"a","port":7745.0})", "expected an unsigned 16-bit integer, found 7745.0"},
        {R"({"name":"a","port":1e3})", "key \"port\": expected an unsigned 16-bit integer"},
        {R"({"name":"a","port":-1})", "-1 is out of range for an unsigned 16-bit integer"},
        {R"({"name":"a","port":70000})", "70000 is out of range"},
        {R"({"name":"a","port":"80"})", "found a string \"80\""},
        // A long string is cut before the character the cut would split.
        {R"({"name":"a","port":"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxétail"})", "found a string \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx…\""},
        {R"({"name":"a","port":null})", "found null"},
        {R"({"name":null})", "key \"name\": expected a string, found null"},
        {R"({"port":1})", "missing key \"name\""},
        {R"({"name":"a","name":"b"})", "duplicate key \"name\""},
        {R"({"name":"a","extra":{"x":[1,2,{"y":null}]}})", ""},
        {R"({"name":"a","extra":{"x":1,"x":2}})", "duplicate key \"x\""},
        {R"({"name":"a"} x)", "syntax error"},
        {R"({"name":"a"}{})", "syntax error"},
        {R"({"name":"a","colour":"dark_blue"})", ""},
        {R"({"name":"a","colour":{"dark_blue":null}})", ""},
        {R"({"name":"a","colour":"Red"})", "unknown variant \"Red\", expected one of \"red\", \"dark_blue\""},
        {R"({"name":"a","colour":{}})", "exactly one key"},
        {R"({"name":"a","colour":{"red":null,"dark_blue":null}})", "exactly one key"},
        {R"({"name":"a","colour":{"red":1}})", "expected null"},
        {R"({"name":"a","count":1024})", ""},
        {R"({"name":"a","count":1025})", "key \"count\": 1025 is above the limit of 1024"},
        {R"(["a", 9, null, "red", 3])", ""},
        {R"(["a"])", ""},
        {R"([])", "missing key \"name\""},
        {R"(["a", 9, null, "red", 3, 4])", "expected at most 5 values, found 6"},
        {R"("a")", "expected an object or an array, found a string \"a\""},
        {"{\"name\":\"\xff\"}", "UTF-8"},
        {R"({"name":"a","channel":4294967295})", ""},
        {R"({"name":"a","channel":4294967296})", "out of range"},
        // The library's reader takes a NUL for the end of its input: nothing may follow it.
        {std::string_view("{\"name\":\"a\"}\0 junk", 17), "a NUL character at byte 12"},
        {std::string_view("{\"name\":\"a\0\"}", 13), "a NUL character at byte 10"},
        {std::string_view("\0", 1), "a NUL character at byte 0"},
    };
    for (const auto& c : cases) {
        auto r = read_record_text<Sample>(c.text);
        if (std::string(c.error).empty()) {
            EXPECT_TRUE(r.ok()) << c.text << " -> " << (r.ok() ? "" : r.error());
        } else {
            ASSERT_FALSE(r.ok()) << c.text;
            EXPECT_NE(r.error().find(c.error), std::string::npos) << c.text << " -> " << r.error();
            // Input can end up quoted in the message, so the message must be valid UTF-8 even when
            // the input was not.
            EXPECT_TRUE(is_valid_utf8(r.error())) << c.text;
        }
    }
}

// Error texts quote what they found cut to about 40 bytes on a character boundary, and are
// valid UTF-8 whatever the input held.
TEST(StrictReader, MessagesQuoteLongOrBrokenInputCut) {
    // The two-byte é sits at offsets 39 and 40, so a cut after 40 bytes would split it. The
    // expected quote therefore stops after the 39 x and adds an ellipsis.
    const std::string long_text = std::string(39, 'x') + "\xC3\xA9" + std::string(1000000, 'y');
    const std::string cut = "\"" + std::string(39, 'x') + "\u2026\"";
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"{\"name\":\"a\",\"" + long_text + "\":1,\"" + long_text + "\":2}", "duplicate key " + cut},
        {"{\"name\":\"a\",\"colour\":\"" + long_text + "\"}", "unknown variant " + cut + ", expected one of"},
        {"{\"name\":\"a\",\"colour\":{\"" + long_text + "\":1}}", "of variant " + cut + ", found 1"},
        {"{\"name\":\"a\",\"port\":\"" + long_text + "\"}", "found a string " + cut},
        // The parser's "last read" holds raw input: here it ends inside a character...
        {"{\"name\":tru\xE2\x82", "tru\xEF\xBF\xBD'"},
        // ...and here it is a whole megabyte of an unclosed string.
        {"{\"name\":\"" + long_text, "last read: '\"" + std::string(39, 'x') + "\u2026'"},
    };
    for (const auto& c : cases) {
        auto r = read_record_text<Sample>(c.text);
        ASSERT_FALSE(r.ok()) << c.expected;
        EXPECT_NE(r.error().find(c.expected), std::string::npos) << r.error().substr(0, 200);
        EXPECT_TRUE(is_valid_utf8(r.error())) << r.error().substr(0, 200);
        // The limit holds even for the case that repeats a key of a million bytes.
        EXPECT_LT(r.error().size(), 200u) << c.expected;
    }
    // Built with the library's parser, so this tests read_value alone. The element type is 8 bits
    // wide, so 300 is above its largest value of 255, and the key in the message is cut like the
    // other quotes.
    auto m = read_value<std::map<std::string, std::uint8_t>>(Json::parse("{\"" + long_text + "\":300}"));
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error().rfind("key " + cut + ": 300 is out of range", 0), 0u) << m.error().substr(0, 200);
}

// Many keys: read in order, each once, and a repeat among them still found.
TEST(StrictReader, LargeObjectsKeepTheirOrderAndFindRepeats) {
    std::string text = "{";
    // Keys run down from k4999 to k0 while values run up from 0, so a container that sorted its
    // keys would give another order. The closing brace is left off so that text can be finished in
    // two ways.
    for (int i = 0; i < 5000; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(4999 - i) + "\":" + std::to_string(i);
    auto ok = parse_json_strict(text + "}");
    ASSERT_TRUE(ok.ok()) << ok.error();
    ASSERT_EQ(ok->size(), 5000u);
    int i = 0;
    for (auto it = ok->begin(); it != ok->end(); ++it, ++i) {
        ASSERT_EQ(it.key(), "k" + std::to_string(4999 - i));
        ASSERT_EQ(it.value(), i);
    }
    EXPECT_EQ(ok->at("k0"), 4999);
    auto repeated = parse_json_strict(text + ",\"k2500\":0}");
    ASSERT_FALSE(repeated.ok());
    EXPECT_EQ(repeated.error(), "duplicate key \"k2500\"");
}

struct Pair {
    std::string a;
    std::optional<std::string> b;
};
}  // namespace
RECORD_FIELDS(Pair, required_field("a", &Pair::a), field("b", &Pair::b));
// With this set to true, an array must have exactly one element per field. Objects are not
// affected: {"a":"x"} still reads without b.
template <>
inline constexpr bool record_array_exact<Pair> = true;
namespace {

TEST(StrictReader, AnExactRecordTakesOnlyFullArrays) {
    EXPECT_TRUE(read_record_text<Pair>(R"(["x", null])").ok());
    EXPECT_TRUE(read_record_text<Pair>(R"({"a":"x"})").ok());
    // One value too few and one too many. A record without the flag, such as Sample, accepts the
    // short form.
    for (const char* text : {R"(["x"])", R"(["x", null, 1])"}) {
        auto r = read_record_text<Pair>(text);
        ASSERT_FALSE(r.ok()) << text;
        EXPECT_NE(r.error().find("expected 2 values, found"), std::string::npos) << r.error();
    }
}

TEST(StrictReader, MissingKeysTakeTheStartValuesAndArraysFillInOrder) {
    Sample start;
    start.port = 99;
    // The array reaches port but not channel, so 99 gives way to 12 and channel keeps its start
    // value.
    auto r = read_record_text<Sample>(R"(["b", 12])", start);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->name, "b");
    EXPECT_EQ(r->port, 12);
    EXPECT_EQ(r->channel, std::nullopt);
    auto o = read_record_text<Sample>(R"({"name":"c","colour":{"dark_blue":null}})", start);
    ASSERT_TRUE(o.ok());
    EXPECT_EQ(o->port, 99);
    EXPECT_EQ(o->colour, Colour::dark_blue);
}

TEST(StrictReader, NestingIsLimited) {
    // Brackets are balanced in both texts, so depth is the one thing that can be wrong. Exactly
    // json_max_depth levels must pass and one more must fail.
    std::string deep(json_max_depth + 1, '[');
    deep += std::string(json_max_depth + 1, ']');
    auto r = parse_json_strict(deep);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("nesting deeper than"), std::string::npos);
    std::string fits(json_max_depth, '[');
    fits += std::string(json_max_depth, ']');
    EXPECT_TRUE(parse_json_strict(fits).ok());
}

TEST(StrictReader, WritesInDeclarationOrderWithNulls) {
    Sample s;
    s.name = "x";
    EXPECT_EQ(json_text(record_to_json(s)), R"({"name":"x","port":7,"channel":null,"colour":"red","count":0})");
}

struct Rates {
    // The float has the narrower range: 1e308 is refused for rate but accepted for total, a
    // double.
    std::optional<float> rate;
    double total = 0;
};
}  // namespace
RECORD_FIELDS(Rates, field("rate", &Rates::rate), field("total", &Rates::total));
namespace {

// A 32-bit float refuses what it cannot hold instead of storing an infinity (which would
// be written back as null).
TEST(StrictReader, FloatsRefuseNumbersBeyondTheirRange) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"rate":1e39})", "key \"rate\": 1e+39 is out of range for a 32-bit float"},
        {R"({"rate":1e308})", "key \"rate\": 1e+308 is out of range for a 32-bit float"},
        {R"({"rate":-1e39})", "key \"rate\": -1e+39 is out of range for a 32-bit float"},
        {R"({"rate":3.4028235e38,"total":1e308})", ""},
        {R"({"rate":-3.4028235e38})", ""},
        {R"({"rate":1e-50})", ""},  // too small to tell from 0: still a number in range
        {R"({"rate":null,"total":-1.7976931348623157e308})", ""},
    };
    for (const auto& [text, expected] : cases) {
        auto r = read_record_text<Rates>(text);
        if (std::string(expected).empty()) {
            ASSERT_TRUE(r.ok()) << text << " -> " << r.error();
            EXPECT_TRUE(!r->rate || std::isfinite(*r->rate)) << text;
        } else {
            ASSERT_FALSE(r.ok()) << text;
            EXPECT_EQ(r.error(), expected);
        }
    }
}

TEST(StrictReader, FloatsKeepTheirShortDigits) {
    // Widened to double, 0.1f is about 0.10000000149, so printing it with a double's digits would
    // not give 0.1. The value 1.5 is exact in both types, while 2.2 is not.
    EXPECT_EQ(json_text(write_value(0.1f)), "0.1");
    EXPECT_EQ(json_text(write_value(std::vector<float>{1.5f, 2.2f})), "[1.5,2.2]");
}

// The short ways for plain strings and empty containers write what the library writes.
TEST(JsonText, ShortWaysMatchTheLibrarysWriter) {
    const std::vector<std::string> texts = {
        "", "pong", "00000000-0000-4000-8000-000000000000", "a \"quoted\" word", "back\\slash", "tab\there",
        std::string("nul\0inside", 10), "\x1f unit separator", "del \x7f", "caf\xc3\xa9", "\xe2\x80\x94 dash",
        "bad \xff byte", "cut \xc3", "\xf0\x9f\x93\xa1 antenna"};
    for (const std::string& t : texts) {
        // This dump has no indent and leaves non-ASCII characters unescaped. The replace handler
        // puts U+FFFD in place of bad bytes, where the default handler would throw on them.
        const std::string library = Json(t).dump(-1, ' ', false, Json::error_handler_t::replace);
        EXPECT_EQ(json_text(Json(t)), library) << t;
        // The text already in out must stay, since the function appends rather than assigns.
        std::string out = "[";
        append_json_string(out, t);
        EXPECT_EQ(out, "[" + library) << t;
    }
    // Empty containers occur both alone and nested in others, so the short way is checked at the
    // top level and inside.
    for (const Json& v : {Json::object(), Json::array(), Json(nullptr), Json(true), Json(-7), Json(2.5),
                          Json::parse(R"({"b":[],"a":{}})"), Json::parse(R"([{},"x",[1]])")}) {
        std::string out = "x";
        append_json_text(out, v);
        EXPECT_EQ(out, "x" + v.dump()) << v.dump();
    }
}

// Every object's keys in byte order, at every depth; arrays and all else as they were.
TEST(SortedKeys, EveryObjectAtEveryDepthInByteOrder) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
        {R"({"ab":1,"a":2,"abc":3,"b":0,"":4})", R"({"":4,"a":2,"ab":1,"abc":3,"b":0})"},
        {"{\"\xc3\xa9\":1,\"z\":2,\"Z\":3}", "{\"Z\":3,\"z\":2,\"\xc3\xa9\":1}"},
        {R"({"z":{"y":[{"d":1,"c":{"f":0,"e":"s"}},[{"b":1,"a":2}]],"x":null},"B":true,"a":1.5})",
         R"({"B":true,"a":1.5,"z":{"x":null,"y":[{"c":{"e":"s","f":0},"d":1},[{"a":2,"b":1}]]}})"},
        {R"([3,{"b":[],"a":{}},"s",[[{"y":0,"x":0}]]])", R"([3,{"a":{},"b":[]},"s",[[{"x":0,"y":0}]]])"},
        {"{}", "{}"},
        {"[]", "[]"},
        {"7", "7"},
        {R"("text")", R"("text")"},
    };
    for (const auto& c : cases) {
        const Result<Json> value = parse_json_strict(c.in);
        ASSERT_TRUE(value.ok()) << c.in;
        EXPECT_EQ(json_text(with_sorted_keys(value.value())), c.out) << c.in;
    }
}

// A large object in scrambled order, with objects and arrays inside, comes out as the
// library's own sorted-key object writes it (its keys kept in std::map order: byte order).
TEST(SortedKeys, ALargeNestedObjectMatchesTheLibrarysSortedWriter) {
    Json value = Json::object();
    constexpr int keys = 5000;
    for (int i = 0; i < keys; ++i) {
        const int k = (i * 7919) % keys;
        Json inner = Json::object();
        inner["z" + std::to_string(k % 7)] = k;
        inner["a"] = Json::array({Json::object({{"q", 1}, {"p", std::to_string(k)}}), k});
        inner[std::to_string(k % 13)] = nullptr;
        value["key" + std::to_string(k)] = std::move(inner);
    }
    const std::string library = nlohmann::json::parse(json_text(value)).dump();
    EXPECT_EQ(json_text(with_sorted_keys(value)), library);
}

}  // namespace
