#include "core/json_reader.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

enum class Colour { red, dark_blue };
}  // namespace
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
RECORD_FIELDS(Sample, required_field("name", &Sample::name), field("port", &Sample::port),
              field("channel", &Sample::channel), field("colour", &Sample::colour),
              bounded_field("count", &Sample::count, 1024));

namespace {

struct Case {
    const char* text;
    // Empty: the text must read; else a part of the error message.
    const char* error;
};

TEST(StrictReader, TableOfCases) {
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
    };
    for (const auto& c : cases) {
        auto r = read_record_text<Sample>(c.text);
        if (std::string(c.error).empty()) {
            EXPECT_TRUE(r.ok()) << c.text << " -> " << (r.ok() ? "" : r.error());
        } else {
            ASSERT_FALSE(r.ok()) << c.text;
            EXPECT_NE(r.error().find(c.error), std::string::npos) << c.text << " -> " << r.error();
        }
    }
}

struct Pair {
    std::string a;
    std::optional<std::string> b;
};
}  // namespace
RECORD_FIELDS(Pair, required_field("a", &Pair::a), field("b", &Pair::b));
template <>
inline constexpr bool record_array_exact<Pair> = true;
namespace {

TEST(StrictReader, AnExactRecordTakesOnlyFullArrays) {
    EXPECT_TRUE(read_record_text<Pair>(R"(["x", null])").ok());
    EXPECT_TRUE(read_record_text<Pair>(R"({"a":"x"})").ok());
    for (const char* text : {R"(["x"])", R"(["x", null, 1])"}) {
        auto r = read_record_text<Pair>(text);
        ASSERT_FALSE(r.ok()) << text;
        EXPECT_NE(r.error().find("expected 2 values, found"), std::string::npos) << r.error();
    }
}

TEST(StrictReader, MissingKeysTakeTheStartValuesAndArraysFillInOrder) {
    Sample start;
    start.port = 99;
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

TEST(StrictReader, FloatsKeepTheirShortDigits) {
    EXPECT_EQ(json_text(write_value(0.1f)), "0.1");
    EXPECT_EQ(json_text(write_value(std::vector<float>{1.5f, 2.2f})), "[1.5,2.2]");
}

}  // namespace
