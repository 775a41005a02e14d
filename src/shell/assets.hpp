#pragma once
// The page assets compiled into the program, and how a request of the page's scheme
// finds and answers one of them.
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

// One table entry: its absolute path and its bytes as one raw Brotli stream.
struct PackedAsset {
    std::string_view path;
    std::span<const unsigned char> brotli;
};

// Generated at build time from ui/.
std::span<const PackedAsset> asset_table();
// The 512x512 window icon, raw RGBA, 8 bits per channel.
std::span<const unsigned char> window_icon_rgba();
// The CSP source expressions ('sha256-...') of the inline scripts of index.html,
// space-separated; empty when it has none.
std::string_view inline_script_hashes();

// The page's scheme and origin.
inline constexpr std::string_view page_scheme = "rirazoduz";
inline constexpr std::string_view page_origin = "rirazoduz://app";
inline constexpr std::string_view page_start_uri = "rirazoduz://app/index.html";

// The path part of a request URI of the page's scheme, percent-decoded, without query
// or fragment and without its leading "/".
std::string request_path(std::string_view uri);

// The entry answering a request path: "/" + path, then path + ".html", then
// path + "/index.html", then index.html itself, so any unknown path answers the page.
// Null only when the table holds no index.html.
const PackedAsset* find_asset(std::span<const PackedAsset> table, std::string_view path);

// The content type of an entry by its name.
std::string_view content_type_for(std::string_view path);

// The plain bytes of one Brotli stream.
Result<std::string> brotli_decode(std::span<const unsigned char> packed);

// The Content-Security-Policy of every page answer: only the page's own scheme,
// inline styles, and the inline scripts whose hashes are given.
std::string page_csp(std::string_view script_hashes);

// One decoded answer of the page's scheme.
struct AssetAnswer {
    std::string content_type;
    std::string body;
};

// Finds, decodes and types the answer to a request URI.
Result<AssetAnswer> answer_request(std::span<const PackedAsset> table, std::string_view uri);
