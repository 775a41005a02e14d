/*
 * Turns a request URI into a decoded page asset with its content type. answer_request drives the
 * steps: request_path reduces the URI to a plain path, find_asset picks a table entry with
 * index.html as the last resort, brotli_decode unpacks it, and content_type_for judges the entry's
 * name. page_csp stands apart and builds the policy text. Nothing is cached, so each request
 * decodes its asset anew.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

namespace {

// Answers -1 for a character that is not a hexadecimal digit, which request_path uses to recognise
// a malformed escape.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool ends_with(std::string_view s, std::string_view tail) {
    // The length test comes first because the subtraction would wrap around for a string shorter
    // than its tail.
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

std::string request_path(std::string_view uri) {
    // Past "scheme://authority".
    if (size_t scheme_end = uri.find("://"); scheme_end != std::string_view::npos) {
        uri.remove_prefix(scheme_end + 3);
        size_t slash = uri.find_first_of("/?#");
        // A URI that ends after its authority leaves an empty path, which find_asset takes as
        // index.html.
        uri.remove_prefix(slash == std::string_view::npos ? uri.size() : slash);
    }
    // The cut comes before decoding, so an escaped "%3F" stays a question mark inside the path
    // instead of starting a query.
    uri = uri.substr(0, uri.find_first_of("?#"));
    std::string out;
    out.reserve(uri.size());
    for (size_t i = 0; i < uri.size(); ++i) {
        // Both digits must be present and valid; otherwise the percent sign is copied as it
        // stands, so "%4" and "%zz" pass through unchanged.
        if (uri[i] == '%' && i + 2 < uri.size()) {
            int hi = hex_value(uri[i + 1]), lo = hex_value(uri[i + 2]);
            if (hi >= 0 && lo >= 0) {
                // "%2F" gives 2 * 16 + 15 = 47, a slash. The output is not scanned again, so
                // "%252F" ends as "%2F".
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += uri[i];
    }
    if (!out.empty() && out.front() == '/') out.erase(0, 1);
    return out;
}

// The order of the keys decides, not the order of the table. "docs" tries "/docs", "/docs.html",
// "/docs/index.html" and then "/index.html". The answer points into the table, so it is valid only
// as long as the table's storage.
const PackedAsset* find_asset(std::span<const PackedAsset> table, std::string_view path) {
    auto lookup = [&](const std::string& key) -> const PackedAsset* {
        for (const auto& a : table)
            if (a.path == key) return &a;
        return nullptr;
    };
    std::string p = path.empty() ? std::string("index.html") : std::string(path);
    for (const std::string& key : {"/" + p, "/" + p + ".html", "/" + p + "/index.html", std::string("/index.html")})
        if (const PackedAsset* a = lookup(key)) return a;
    return nullptr;
}

// The match is case-sensitive, and an unlisted ending becomes plain text. A new kind of asset
// needs its line here.
std::string_view content_type_for(std::string_view path) {
    if (ends_with(path, ".html")) return "text/html";
    if (ends_with(path, ".js")) return "text/javascript";
    if (ends_with(path, ".css")) return "text/css";
    if (ends_with(path, ".svg")) return "image/svg+xml";
    return "text/plain";
}

Result<std::string> brotli_decode(std::span<const unsigned char> packed) {
    BrotliDecoderState* dec = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!dec) return error("brotli decoder unavailable");
    std::string out;
    size_t avail_in = packed.size();
    const uint8_t* next_in = packed.data();
    BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    char chunk[16384];
    // The unpacked size is not known beforehand, so output is collected in chunks. The loop also
    // ends when the decoder asks for more input: all of it was handed over at the start, so that
    // means a truncated stream.
    while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        size_t avail_out = sizeof chunk;
        uint8_t* next_out = reinterpret_cast<uint8_t*>(chunk);
        r = BrotliDecoderDecompressStream(dec, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        // avail_out is the unused rest of the chunk, so the difference is what this round
        // produced; the final, partly filled round is appended too.
        out.append(chunk, sizeof chunk - avail_out);
    }
    // Released before the result is judged, so the success and error returns both leave no decoder
    // behind.
    BrotliDecoderDestroyInstance(dec);
    // A stream that ends early or has bytes after its end is a broken build.
    if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return error("corrupt compiled-in asset");
    return out;
}

std::string page_csp(std::string_view script_hashes) {
    std::string script_src = "script-src 'self'";
    // The separating space is added only together with hashes; without them scripts are limited to
    // 'self'.
    if (!script_hashes.empty()) script_src += " " + std::string(script_hashes);
    return "default-src 'self'; " + script_src +
           "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; frame-src 'none'; object-src 'none'; "
           "base-uri 'none'; form-action 'none'";
}

Result<AssetAnswer> answer_request(std::span<const PackedAsset> table, std::string_view uri) {
    const PackedAsset* asset = find_asset(table, request_path(uri));
    if (!asset) return error("no page is compiled in");
    auto body = brotli_decode(asset->brotli);
    if (!body) return body.take_error();
    // The type follows the entry found, not the URI, so an unknown "x.js" answered by index.html
    // is sent as text/html.
    return AssetAnswer{std::string(content_type_for(asset->path)), std::move(body).value()};
}
