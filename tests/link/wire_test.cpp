/*
 * Checks how the link's text frames are read into requests, responses and events, and how they are
 * written back. The reading tests go through one helper that parses a text and writes the result
 * out again with its kind in front, so a single string comparison covers the kind, the fields and
 * their defaults. Failures are checked by their text, which separates broken JSON from valid JSON
 * that fits no kind of frame.
 */
#include <gtest/gtest.h>

#include "link/wire.hpp"

namespace {

// What a text reads as, written back in a form that shows the kind and every field.
std::string reading(std::string_view text) {
    auto r = parse_wire_frame(text);
    if (!r) return "error: " + r.error();
    const WireFrame& f = r.value();
    // A repeated key in params is not part of the written frame, so it is added here, where the
    // tests can see it.
    if (const auto* q = std::get_if<WireRequest>(&f))
        return "request " + wire_frame_text(f) + (q->params_repeated_key ? " repeated " + *q->params_repeated_key : "");
    if (std::get_if<WireResponse>(&f)) return "response " + wire_frame_text(f);
    return "event " + wire_frame_text(f);
}

struct Case {
    const char* text;
    const char* expected;
};

const std::string no_variant = std::string("error: ") + no_frame_variant_text;

// The kinds are tried in the order request, response, event, and the first that fits wins. A
// request needs a string id and a string method; a response needs a string id, and its error must
// be text or null; an event needs its name. Fields a kind doesn't know are ignored, so a frame
// with a numeric method fails as a request and still reads as a response holding only its id.
TEST(WireFrames, ReadOrderAndFields) {
    // A known key given twice rules out the kinds that use it: two methods leave a response, while
    // two ids leave nothing. Arrays are read by position, so ["a",1,"e"] cannot be a request, as 1
    // is no method name, and becomes a response. Four items are too many for any kind.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"id":"a","method":"ping"})", R"(request {"id":"a","method":"ping","params":null})"},
        {R"({"id":"a","method":"m","params":{"x":1},"extra":[1]})", R"(request {"id":"a","method":"m","params":{"x":1}})"},
        {R"({"params":null,"method":"m","id":"a"})", R"(request {"id":"a","method":"m","params":null})"},
        {R"({"id":"a","method":"m","result":5,"error":"e"})", R"(request {"id":"a","method":"m","params":null})"},
        {R"({"id":"a","result":null})", R"(response {"id":"a"})"},
        {R"({"id":"a"})", R"(response {"id":"a"})"},
        {R"({"id":"a","error":null,"result":5})", R"(response {"id":"a","result":5})"},
        {R"({"id":"a","result":5,"error":"e"})", R"(response {"id":"a","result":5,"error":"e"})"},
        {R"({"id":"a","error":{"x":1}})", no_variant},
        {R"({"id":1,"method":"ping"})", no_variant},
        {R"({"id":"a","method":"x","method":"y"})", R"(response {"id":"a"})"},
        {R"({"id":"a","id":"b","method":"m"})", no_variant},
        {R"({"id":"a","method":"m","foo":1,"foo":2})", R"(request {"id":"a","method":"m","params":null})"},
        {R"({"id":"a","method":5,"event":"e"})", R"(response {"id":"a"})"},
        {R"({"event":"e"})", R"(event {"event":"e","data":null})"},
        {R"({"event":"e","data":[1,{"a":2}]})", R"(event {"event":"e","data":[1,{"a":2}]})"},
        {R"({"id":5,"event":"e"})", R"(event {"event":"e","data":null})"},
        {R"(["a","m"])", R"(request {"id":"a","method":"m","params":null})"},
        {R"(["a","m",{"k":1}])", R"(request {"id":"a","method":"m","params":{"k":1}})"},
        {R"(["a"])", R"(response {"id":"a"})"},
        {R"(["a",1,"e"])", R"(response {"id":"a","result":1,"error":"e"})"},
        {R"(["a","m",null,4])", no_variant},
        {R"(["e"  ,  7])", R"(response {"id":"e","result":7})"},
        {R"([])", no_variant},
        {R"("text")", no_variant},
        {R"(7)", no_variant},
        {R"({})", no_variant},
        {"  {\"id\":\"a\",\"method\":\"m\"} \n", R"(request {"id":"a","method":"m","params":null})"},
        {R"({"ID":"a","Method":"m"})", no_variant},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(reading(text), expected) << text;
}

TEST(WireFrames, RepeatedKeysInsideValues) {
    // Only keys directly inside a request's params are noted, and just one is named: with k and j
    // both repeated it is k, the first to come round again.
    const std::vector<std::pair<std::string, std::string>> cases = {
        // The params level: noted for a record reader, last occurrence kept.
        {R"({"id":"a","method":"m","params":{"k":1,"k":2}})", R"(request {"id":"a","method":"m","params":{"k":2}} repeated k)"},
        {R"(["a","m",{"k":1,"j":0,"k":2,"j":1}])", R"(request {"id":"a","method":"m","params":{"k":2,"j":1}} repeated k)"},
        // Deeper: last occurrence, nothing noted.
        {R"({"id":"a","method":"m","params":{"x":{"k":1,"k":2}}})", R"(request {"id":"a","method":"m","params":{"x":{"k":2}}})"},
        {R"({"id":"a","result":{"k":1,"k":2}})", R"(response {"id":"a","result":{"k":2}})"},
        {R"({"event":"e","data":{"k":1,"k":2}})", R"(event {"event":"e","data":{"k":2}})"},
        // A repeated unknown key beside params tells nothing about params.
        {R"({"id":"a","method":"m","other":{"k":1,"k":2},"params":{"k":1}})", R"(request {"id":"a","method":"m","params":{"k":1}})"},
        {R"({"id":"a","method":"m","params":{"k":1},"x":{"k":1,"k":2}})", R"(request {"id":"a","method":"m","params":{"k":1}})"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(reading(text), expected) << text;
}

TEST(WireFrames, SyntaxAndTrailingFailures) {
    // Broken JSON, including a byte that is not valid UTF-8, must give a message of its own and
    // not the text for an unmatched frame.
    for (const char* text : {"", "   ", "{", R"({"id":"a",})", "nul", "{\"id\":\"\xff\"}"}) {
        auto r = parse_wire_frame(text);
        ASSERT_FALSE(r) << text;
        EXPECT_NE(r.error(), no_frame_variant_text) << text;
    }
    // The frame itself is complete here, and the text left over after it is what fails.
    auto trailing = parse_wire_frame(R"({"id":"a","method":"m"} x)");
    ASSERT_FALSE(trailing);
    EXPECT_NE(trailing.error().find("end of input"), std::string::npos) << trailing.error();
    // Nothing matched: the variant text, whatever follows.
    auto unmatched = parse_wire_frame(R"({"x":1} y)");
    ASSERT_FALSE(unmatched);
    EXPECT_EQ(unmatched.error(), no_frame_variant_text);

    std::string deep;
    // The 65 arrays sit inside the frame's own object, so the text is past 64 levels whether or
    // not that object is counted.
    for (int i = 0; i < 65; ++i) deep += "[";
    for (int i = 0; i < 65; ++i) deep += "]";
    auto nested = parse_wire_frame(R"({"id":"a","method":"m","params":)" + deep + "}");
    ASSERT_FALSE(nested);
    EXPECT_EQ(nested.error(), "nesting deeper than 64 levels");
}

// An absent result or error is left out altogether, while an event's data is written even when
// null. An empty id is still written.
TEST(WireFrames, WritingIsCompactInTableOrder) {
    EXPECT_EQ(wire_frame_text(WireRequest{"i", "m", Json::object(), std::nullopt}), R"({"id":"i","method":"m","params":{}})");
    EXPECT_EQ(wire_frame_text(WireResponse{"i", std::nullopt, std::string("bad \"x\"")}), R"({"id":"i","error":"bad \"x\""})");
    EXPECT_EQ(wire_frame_text(WireResponse{"", Json("pong"), std::nullopt}), R"({"id":"","result":"pong"})");
    EXPECT_EQ(wire_frame_text(WireEvent{"ev", nullptr}), R"({"event":"ev","data":null})");
}

}  // namespace
