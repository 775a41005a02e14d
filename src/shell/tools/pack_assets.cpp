// Build-time packer: turns the page files into the compiled-in asset table.
//
//   pack_assets OUT.cpp ICON.png INDEX.html TABLE_PATH=FILE...
//
// Each FILE is stored as one raw Brotli stream under its absolute table path; the
// inline scripts of INDEX.html get their CSP hashes; ICON.png becomes the raw 512x512
// RGBA window icon.
#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& text) {
    std::fprintf(stderr, "pack_assets: %s\n", text.c_str());
    std::exit(1);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string compress(const std::string& plain) {
    std::string out(BrotliEncoderMaxCompressedSize(plain.size()) + 64, '\0');
    size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                               reinterpret_cast<const uint8_t*>(plain.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data())))
        fail("brotli compression failed");
    out.resize(size);
    return out;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(g_ascii_tolower(c));
    return s;
}

// The text of every <script> element without a src attribute, exactly as the parser
// hands it to the hash check.
std::vector<std::string> inline_scripts(const std::string& html) {
    std::vector<std::string> out;
    std::string low = lower(html);
    size_t at = 0;
    while ((at = low.find("<script", at)) != std::string::npos) {
        size_t tag_end = low.find('>', at);
        if (tag_end == std::string::npos) break;
        char after = low[at + 7];
        if (after != '>' && after != ' ' && after != '\t' && after != '\n' && after != '\r' && after != '/') {
            at += 7;
            continue;
        }
        std::string attrs = low.substr(at + 7, tag_end - at - 7);
        size_t close = low.find("</script", tag_end);
        if (close == std::string::npos) break;
        bool has_src = false;
        for (size_t p = attrs.find("src"); p != std::string::npos; p = attrs.find("src", p + 3)) {
            bool starts = p == 0 || attrs[p - 1] == ' ' || attrs[p - 1] == '\t' || attrs[p - 1] == '\n';
            size_t q = p + 3;
            while (q < attrs.size() && attrs[q] == ' ') ++q;
            if (starts && q < attrs.size() && attrs[q] == '=') has_src = true;
        }
        if (!has_src) out.push_back(html.substr(tag_end + 1, close - tag_end - 1));
        at = close;
    }
    return out;
}

std::string csp_hash(const std::string& text) {
    GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(sum, reinterpret_cast<const guchar*>(text.data()), static_cast<gssize>(text.size()));
    guint8 digest[32];
    gsize len = sizeof digest;
    g_checksum_get_digest(sum, digest, &len);
    g_checksum_free(sum);
    gchar* b64 = g_base64_encode(digest, len);
    std::string out = std::string("'sha256-") + b64 + "'";
    g_free(b64);
    return out;
}

std::string icon_rgba(const std::string& png_path) {
    GError* err = nullptr;
    GdkPixbuf* pix = gdk_pixbuf_new_from_file(png_path.c_str(), &err);
    if (!pix) fail("cannot load " + png_path + ": " + (err ? err->message : "unknown error"));
    if (!gdk_pixbuf_get_has_alpha(pix)) {
        GdkPixbuf* with_alpha = gdk_pixbuf_add_alpha(pix, FALSE, 0, 0, 0);
        g_object_unref(pix);
        pix = with_alpha;
    }
    int w = gdk_pixbuf_get_width(pix), h = gdk_pixbuf_get_height(pix);
    if (w != 512 || h != 512 || gdk_pixbuf_get_bits_per_sample(pix) != 8 || gdk_pixbuf_get_n_channels(pix) != 4)
        fail("the icon must be 512x512 RGBA with 8 bits per channel");
    int stride = gdk_pixbuf_get_rowstride(pix);
    const guchar* px = gdk_pixbuf_read_pixels(pix);
    std::string out;
    out.reserve(512 * 512 * 4);
    for (int y = 0; y < h; ++y) out.append(reinterpret_cast<const char*>(px + y * stride), static_cast<size_t>(w) * 4);
    g_object_unref(pix);
    return out;
}

void write_bytes(std::ostream& out, const std::string& name, const std::string& bytes) {
    out << "alignas(16) const unsigned char " << name << "[] = {";
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i % 24 == 0) out << "\n";
        out << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
    }
    if (bytes.empty()) out << "0";
    out << "\n};\n";
}

std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) fail("usage: pack_assets OUT.cpp ICON.png INDEX.html TABLE_PATH=FILE...");
    std::ostringstream out;
    out << "// Generated at build time from ui/ by pack_assets; do not edit.\n"
        << "#include \"shell/assets.hpp\"\n\nnamespace {\n";
    std::vector<std::pair<std::string, size_t>> entries;
    for (int i = 4; i < argc; ++i) {
        std::string arg = argv[i];
        size_t eq = arg.find('=');
        if (eq == std::string::npos || arg[0] != '/') fail("bad entry " + arg);
        std::string plain = read_file(arg.substr(eq + 1));
        std::string packed = compress(plain);
        write_bytes(out, "asset_" + std::to_string(entries.size()), packed);
        entries.emplace_back(arg.substr(0, eq), packed.size());
    }
    write_bytes(out, "icon_bytes", icon_rgba(argv[2]));
    out << "const PackedAsset table[] = {\n";
    for (size_t i = 0; i < entries.size(); ++i)
        out << "    {" << quoted(entries[i].first) << ", {asset_" << i << ", " << entries[i].second << "}},\n";
    out << "};\n}  // namespace\n\n";
    out << "std::span<const PackedAsset> asset_table() { return table; }\n";
    out << "std::span<const unsigned char> window_icon_rgba() { return {icon_bytes, sizeof icon_bytes}; }\n";
    std::string hashes;
    for (const auto& script : inline_scripts(read_file(argv[3]))) hashes += (hashes.empty() ? "" : " ") + csp_hash(script);
    out << "std::string_view inline_script_hashes() { return " << quoted(hashes) << "; }\n";

    std::string text = out.str();
    std::string target = argv[1];
    // Leave an unchanged file alone so its object is not rebuilt.
    {
        std::ifstream old(target, std::ios::binary);
        if (old && std::string(std::istreambuf_iterator<char>(old), std::istreambuf_iterator<char>()) == text) return 0;
    }
    std::ofstream file(target, std::ios::binary | std::ios::trunc);
    file << text;
    if (!file) fail("cannot write " + target);
    return 0;
}
