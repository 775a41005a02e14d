/*
 * Checks how the window shell turns a requested address into a packed file and what it lets a page
 * load or open. Path parsing, lookup and content types run on small tables of cases, with lookup
 * using a made-up asset table. The compiled table is then decoded for real, since broken-stream
 * checks need genuine compressed bytes to damage. Tests share no mutable state, so they can run in
 * any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/assets.hpp"
#include "shell/shell.hpp"

namespace {

// Holds one element because standard C++ has no zero-length arrays; the sample entries pair it
// with length 0.
const unsigned char no_bytes[1] = {0};

// Lookup tests compare paths only, so these empty payloads must not be passed to the decoder.
std::vector<PackedAsset> sample_table() {
    return {{"/index.html", {no_bytes, 0}},
            {"/app.js", {no_bytes, 0}},
            {"/docs.html", {no_bytes, 0}},
            {"/guide/index.html", {no_bytes, 0}},
            {"/assets/rirazoduz-icon.svg", {no_bytes, 0}}};
}

// Query and fragment are cut before percent-decoding, so the %3F in a%3Fb survives as a question
// mark in the path. Malformed escapes stay as written, and just one leading slash is dropped:
// //app.js becomes /app.js.
TEST(RequestPath, DecodesAndTrims) {
    struct Case {
        const char* uri;
        const char* path;
    } cases[] = {
        {"rirazoduz://app", ""},
        {"rirazoduz://app/", ""},
        {"rirazoduz://app/index.html?x=1#top", "index.html"},
        {"rirazoduz://app?x=1", ""},
        {"rirazoduz://app/assets/a%20b.svg", "assets/a b.svg"},
        {"rirazoduz://app/%61pp.js", "app.js"},
        {"rirazoduz://app/%2", "%2"},
        {"rirazoduz://app/%zz", "%zz"},
        {"rirazoduz://app/a%3Fb", "a?b"},
        {"rirazoduz://app//app.js", "/app.js"},
    };
    for (const auto& c : cases) EXPECT_EQ(request_path(c.uri), c.path) << c.uri;
}

// A miss yields the root page instead of null. Slashes are not tidied: "guide" finds
// /guide/index.html, while "guide/" and "/app.js" fall through to /index.html.
TEST(FindAsset, FallsBackThroughTheFourNames) {
    auto table = sample_table();
    struct Case {
        const char* path;
        const char* found;
    } cases[] = {
        {"", "/index.html"},
        {"index.html", "/index.html"},
        {"app.js", "/app.js"},
        {"docs", "/docs.html"},
        {"guide", "/guide/index.html"},
        {"guide/", "/index.html"},
        {"nothing", "/index.html"},
        {"nothing.html", "/index.html"},
        {"nothing/index.html", "/index.html"},
        {"assets/rirazoduz-icon.svg", "/assets/rirazoduz-icon.svg"},
        {"/app.js", "/index.html"},
    };
    for (const auto& c : cases) {
        const PackedAsset* a = find_asset(table, c.path);
        ASSERT_NE(a, nullptr) << c.path;
        EXPECT_EQ(a->path, c.found) << c.path;
    }
    // With an empty table even the last fallback is absent, so the result is null.
    EXPECT_EQ(find_asset({}, "index.html"), nullptr);
}

// The dot counts: /html is plain text although it ends in a known extension's letters.
TEST(ContentType, ByName) {
    struct Case {
        const char* path;
        const char* type;
    } cases[] = {
        {"/index.html", "text/html"},         {"/app.js", "text/javascript"},
        {"/assets/x.svg", "image/svg+xml"},   {"/notes.txt", "text/plain"},
        {"/app.json", "text/plain"},          {"/html", "text/plain"},
        {"/views/rig.css", "text/css"},
    };
    for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

TEST(CompiledAssets, EveryEntryDecodesAndTheIconIsRawRgba) {
    ASSERT_FALSE(asset_table().empty());
    bool has_index = false;
    for (const auto& a : asset_table()) {
        auto plain = brotli_decode(a.brotli);
        // Stops the test on failure, before value() is read from an error result.
        ASSERT_TRUE(plain.ok()) << a.path;
        EXPECT_FALSE(plain.value().empty()) << a.path;
        has_index = has_index || a.path == "/index.html";
    }
    EXPECT_TRUE(has_index);
    // Four bytes per pixel at 512 by 512 gives 1,048,576 bytes.
    EXPECT_EQ(window_icon_rgba().size(), 512u * 512u * 4u);
}

TEST(CompiledAssets, BrokenStreamsAreErrors) {
    const PackedAsset* index = find_asset(asset_table(), "index.html");
    ASSERT_NE(index, nullptr);
    std::vector<unsigned char> bytes(index->brotli.begin(), index->brotli.end());
    std::vector<unsigned char> truncated(bytes.begin(), bytes.begin() + bytes.size() / 2);
    EXPECT_FALSE(brotli_decode(truncated).ok());
    std::vector<unsigned char> trailing = bytes;
    // A complete stream followed by one extra byte must fail too, so leftover input is not
    // ignored.
    trailing.push_back(0x42);
    EXPECT_FALSE(brotli_decode(trailing).ok());
    EXPECT_FALSE(brotli_decode({}).ok());
}

TEST(PageCsp, OnlyOwnSchemeAndTheGivenScripts) {
    EXPECT_NE(page_csp("").find("script-src 'self';"), std::string::npos);
    std::string with = page_csp("'sha256-abc=' 'sha256-def='");
    // The closing semicolon in the searched text proves that no further source follows the given
    // hashes.
    EXPECT_NE(with.find("script-src 'self' 'sha256-abc=' 'sha256-def=';"), std::string::npos);
    for (const char* part : {"default-src 'self'", "frame-src 'none'", "object-src 'none'",
                             "style-src 'self' 'unsafe-inline'"})
        EXPECT_NE(with.find(part), std::string::npos) << part;
    EXPECT_EQ(with.find("unsafe-eval"), std::string::npos);
}

TEST(ExternalLinks, OnlyWebMailAndPhoneAddresses) {
    struct Case {
        const char* uri;
        bool allowed;
    } cases[] = {
        {"https://example.org/x", true}, {"http://a", true},       {"mailto:ops@example.org", true},
        {"tel:0123", true},              {"https://", false},      {"mailto:", false},
        {"https:///x", false},           {"tel:+49", false},       {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},   {"ftp://host", false},    {"rirazoduz://app/x", false},
        {"data:text/html,x", false},     {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(external_link_allowed(c.uri), c.allowed) << c.uri;
}

}  // namespace
