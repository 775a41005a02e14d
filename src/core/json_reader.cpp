#include "core/json_reader.hpp"

#include "core/siphash.hpp"
#include "core/text.hpp"
#include "core/tool_json.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <unordered_map>

namespace {

// How much of an offending value an error message quotes.
constexpr std::size_t quoted_limit_bytes = 40;

// At most about quoted_limit_bytes of `text`, cut on a character boundary with "…".
std::string cut_for_message(std::string_view text) {
    // One byte past the limit is enough to decide the cut; the rest is never copied.
    return shorten_utf8(std::string(text.substr(0, quoted_limit_bytes + 1)), quoted_limit_bytes);
}

// The library's parse error without its "[json.exception.parse_error.101] " tag, with the
// text after "last read: " cut like any quoted value (it holds the raw input, which can be
// long and can end inside a character).
std::string parse_error_text(std::string what) {
    if (auto close = what.find("] "); what.rfind("[json.exception", 0) == 0 && close != std::string::npos)
        what = what.substr(close + 2);
    static constexpr std::string_view marker = "; last read: '";
    const auto start = what.find(marker);
    if (start == std::string::npos) return valid_utf8(std::move(what));
    const auto from = start + marker.size();
    // The quoted token ends before "'; expected ..." when the library adds what it wanted.
    auto end = what.rfind("'; expected ");
    if (end == std::string::npos || end < from) end = std::max(from, what.size() - 1);
    const std::string_view token = std::string_view(what).substr(from, end - from);
    return valid_utf8(what.substr(0, from)) + cut_for_message(token) + valid_utf8(what.substr(end));
}

// Builds the value itself so it can refuse what the library's own parser accepts:
// repeated keys (the library keeps the last) and runaway nesting. Where repeats are
// allowed, a repeated key keeps its last value at the place of its first, found through
// the object's own key positions, so reading stays linear in the text's size.
class Builder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    enum class Repeats { refuse, keep_last };

    explicit Builder(Repeats repeats, NotedJson* noted = nullptr) : repeats_(repeats), noted_(noted) {}

    Json root;
    std::string failure;
    bool root_done = false;

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool b) { return put(Json(b)); }
    bool number_integer(number_integer_t n) { return put(Json(n)); }
    bool number_unsigned(number_unsigned_t n) { return put(Json(n)); }
    bool number_float(number_float_t f, const string_t&) { return put(Json(f)); }
    bool string(string_t& s) { return put(Json(std::move(s))); }
    bool binary(binary_t&) { return fail("binary values are not JSON"); }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() { return close(); }

    bool key(string_t& k) {
        Frame& top = stack_.back();
        top.repeat_at = earlier_position(top, k);
        if (top.repeat_at) {
            if (repeats_ == Repeats::refuse) return fail("duplicate key " + quoted_for_message(k));
            if (noted_ && stack_.size() == 1) noted_->repeated_top_keys.insert(k);
            if (!top.first_repeat) top.first_repeat = k;
        }
        top.pending_key = std::move(k);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        if (failure.empty()) failure = parse_error_text(e.what());
        return false;
    }

private:
    // Up to this many members an object's own key list is searched; past it a table of key
    // positions takes over, so a huge object is still read in linear time.
    static constexpr std::size_t scanned_members = 8;

    struct Frame {
        Json* value;
        // Keyed: the keys come from outside, and a fixed hash lets them be chosen to collide.
        // Empty while the object is small.
        std::unordered_map<std::string, std::size_t, SipStringHash> positions;
        std::string pending_key;
        // Where the value of a repeated key goes: the place of its first occurrence.
        std::optional<std::size_t> repeat_at;
        std::optional<std::string> first_repeat;
        // The member or element placed last.
        std::size_t last_placed = 0;
    };

    // Where `k` already stands among the members of the object on top, if it does.
    static std::optional<std::size_t> earlier_position(Frame& top, const std::string& k) {
        const auto& members = static_cast<const Json::object_t::Container&>(top.value->get_ref<const Json::object_t&>());
        if (members.size() < scanned_members) {
            for (std::size_t i = 0; i < members.size(); ++i)
                if (members[i].first == k) return i;
            return std::nullopt;
        }
        if (top.positions.empty())
            for (std::size_t i = 0; i < members.size(); ++i) top.positions.emplace(members[i].first, i);
        auto [at, fresh] = top.positions.try_emplace(k, members.size());
        if (fresh) return std::nullopt;
        return at->second;
    }

    bool fail(std::string text) {
        failure = std::move(text);
        return false;
    }

    // Places a finished value in its parent and returns where it now lives.
    Json* place(Json v) {
        if (stack_.empty()) {
            root = std::move(v);
            return &root;
        }
        Frame& top = stack_.back();
        if (top.value->is_array()) {
            top.last_placed = top.value->size();
            top.value->push_back(std::move(v));
            return &top.value->back();
        }
        // Appended without a lookup: the key positions have already found a repeat.
        auto& members = static_cast<Json::object_t::Container&>(top.value->get_ref<Json::object_t&>());
        if (top.repeat_at) {
            top.last_placed = *top.repeat_at;
            members[*top.repeat_at].second = std::move(v);
            return &members[*top.repeat_at].second;
        }
        top.last_placed = members.size();
        // Room for a frame's or a small record's few members at once, not one at a time.
        if (members.capacity() == 0) members.reserve(4);
        members.emplace_back(std::move(top.pending_key), std::move(v));
        return &members.back().second;
    }

    bool put(Json v) {
        const bool member = stack_.size() == 1;
        place(std::move(v));
        if (member) note_member(std::nullopt);
        if (stack_.empty()) root_done = true;
        return true;
    }

    // A value directly inside the top level is finished: where keys repeated at its level.
    void note_member(std::optional<std::string> repeat) {
        if (!noted_ || !repeat) return;
        const Frame& top = stack_.front();
        if (top.value->is_array()) {
            noted_->element_repeats[top.last_placed] = std::move(*repeat);
        } else {
            auto& members = static_cast<const Json::object_t::Container&>(top.value->get_ref<const Json::object_t&>());
            noted_->member_repeats[members[top.last_placed].first] = std::move(*repeat);
        }
    }

    bool open(Json empty) {
        if (stack_.size() >= static_cast<std::size_t>(json_max_depth))
            return fail("nesting deeper than " + std::to_string(json_max_depth) + " levels");
        Json* where = place(std::move(empty));
        stack_.push_back(Frame{where, {}, {}, {}, {}, 0});
        return true;
    }

    bool close() {
        std::optional<std::string> repeat = std::move(stack_.back().first_repeat);
        stack_.pop_back();
        if (stack_.size() == 1) note_member(std::move(repeat));
        if (stack_.empty()) root_done = true;
        return true;
    }

    Repeats repeats_;
    NotedJson* noted_;
    std::vector<Frame> stack_;
};

// JSON never holds a raw NUL, and the library's reader takes one for the end of its input.
std::optional<Error> nul_in(std::string_view text) {
    if (auto nul = text.find('\0'); nul != std::string_view::npos)
        return error("a NUL character at byte " + std::to_string(nul));
    return std::nullopt;
}

bool run_parser(std::string_view text, Builder& builder) {
    // strict = true: only white space may follow the value.
    return Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true, false);
}

Result<Json> parse_with(std::string_view text, Builder::Repeats repeats) {
    if (auto nul = nul_in(text)) return *nul;
    Builder builder(repeats);
    if (!run_parser(text, builder)) return error(builder.failure.empty() ? "invalid JSON" : builder.failure);
    return std::move(builder.root);
}

}  // namespace

Result<Json> parse_json_strict(std::string_view text) { return parse_with(text, Builder::Repeats::refuse); }

Result<Json> parse_tool_json(std::string_view text) { return parse_with(text, Builder::Repeats::keep_last); }

Result<NotedJson> parse_json_noting_repeats(std::string_view text) {
    if (auto nul = nul_in(text)) return *nul;
    NotedJson out;
    Builder builder(Builder::Repeats::keep_last, &out);
    const bool ok = run_parser(text, builder);
    if (!ok && !builder.root_done) return error(builder.failure.empty() ? "invalid JSON" : builder.failure);
    if (!ok) out.trailing = builder.failure.empty() ? "trailing characters" : builder.failure;
    out.value = std::move(builder.root);
    return out;
}

namespace {
// The library's compact text, invalid UTF-8 replaced.
std::string library_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Printable ASCII other than the quote and the backslash: written as it is.
bool plain_text(std::string_view text) {
    for (unsigned char c : text)
        if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') return false;
    return true;
}
}  // namespace

// Frames and records are mostly short plain strings and empty containers: those skip the
// library's writer, which costs far more to set up than to run on them.
void append_json_string(std::string& out, std::string_view text) {
    if (!plain_text(text)) {
        out += library_text(Json(std::string(text)));
        return;
    }
    out += '"';
    out += text;
    out += '"';
}

void append_json_text(std::string& out, const Json& value) {
    if (value.is_string()) return append_json_string(out, value.get_ref<const std::string&>());
    if (value.is_object() && value.empty()) return void(out += "{}");
    if (value.is_array() && value.empty()) return void(out += "[]");
    out += library_text(value);
}

std::string json_text(const Json& value) {
    std::string out;
    append_json_text(out, value);
    return out;
}

std::string describe_json(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return v.get<bool>() ? "true" : "false";
        case Json::value_t::string: {
            const std::string s = cut_for_message(v.get_ref<const std::string&>());
            return "a string " + json_text(Json(s));
        }
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return v.dump();
        case Json::value_t::number_float: {
            std::string s = v.dump();
            // Show that the number was written as a fraction or with an exponent.
            if (s.find_first_of(".eE") == std::string::npos) s += ".0";
            return s;
        }
        case Json::value_t::object: return "an object";
        case Json::value_t::array: return "an array";
        default: return "a value";
    }
}

std::string unknown_variant_message(std::string_view given, const std::vector<std::string_view>& names) {
    std::string out = "unknown variant " + quoted_for_message(given) + ", expected ";
    if (names.size() > 1) out += "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += "\"" + std::string(names[i]) + "\"";
    }
    return out;
}

std::string quoted_for_message(std::string_view text) { return "\"" + cut_for_message(text) + "\""; }

std::string integer_type_name(bool is_signed, int bits) {
    return std::string(is_signed ? "a signed " : "an unsigned ") + std::to_string(bits) + "-bit integer";
}

double float_for_json(float f) {
    if (!std::isfinite(f)) return static_cast<double>(f);
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, f);
    double d = 0;
    std::from_chars(buf, res.ptr, d);
    return d;
}

Json with_sorted_keys(const Json& value) {
    if (value.is_array()) {
        Json out = Json::array();
        auto& items = out.get_ref<Json::array_t&>();
        items.reserve(value.size());
        for (const auto& item : value) items.push_back(with_sorted_keys(item));
        return out;
    }
    if (!value.is_object()) return value;
    // The members sorted by key, then appended in that order: an object's keys are distinct,
    // so no insert needs the ordered map's search for an equal key (one per key, over all
    // the keys before it).
    const auto& members = value.get_ref<const Json::object_t&>();
    std::vector<const Json::object_t::value_type*> sorted;
    sorted.reserve(members.size());
    for (const auto& member : members) sorted.push_back(&member);
    std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    Json out = Json::object();
    auto& out_members = out.get_ref<Json::object_t&>();
    out_members.reserve(sorted.size());
    for (const auto* member : sorted) out_members.emplace_back(member->first, with_sorted_keys(member->second));
    return out;
}
