#include "core/json_reader.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_set>

namespace {

// Builds the value itself so it can refuse what the library's own parser accepts:
// repeated keys (the library keeps the last) and runaway nesting.
class StrictBuilder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    Json root;
    std::string failure;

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

    // With `noted` set, a repeated key keeps its last value and is noted there instead.
    NotedJson* noted = nullptr;
    bool root_done = false;

    bool key(string_t& k) {
        Frame& top = stack_.back();
        if (!top.keys.insert(k).second) {
            if (!noted) return fail("duplicate key \"" + k + "\"");
            if (stack_.size() == 1) noted->repeated_top_keys.insert(k);
            if (!top.first_repeat) top.first_repeat = k;
        }
        top.pending_key = std::move(k);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        if (failure.empty()) {
            std::string what = e.what();
            // Drop the library's "[json.exception.parse_error.101] " tag.
            if (auto close = what.find("] "); what.rfind("[json.exception", 0) == 0 && close != std::string::npos)
                what = what.substr(close + 2);
            failure = what;
        }
        return false;
    }

private:
    struct Frame {
        Json* value;
        std::unordered_set<std::string> keys;
        std::string pending_key;
        std::optional<std::string> first_repeat;
    };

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
            top.value->push_back(std::move(v));
            return &top.value->back();
        }
        auto& slot = (*top.value)[top.pending_key];
        slot = std::move(v);
        return &slot;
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
        if (!noted || !repeat) return;
        const Frame& top = stack_.front();
        if (top.value->is_array())
            noted->element_repeats[top.value->size() - 1] = std::move(*repeat);
        else
            noted->member_repeats[top.pending_key] = std::move(*repeat);
    }

    bool open(Json empty) {
        if (stack_.size() >= static_cast<std::size_t>(json_max_depth))
            return fail("nesting deeper than " + std::to_string(json_max_depth) + " levels");
        Json* where = place(std::move(empty));
        stack_.push_back(Frame{where, {}, {}, {}});
        return true;
    }

    bool close() {
        std::optional<std::string> repeat = std::move(stack_.back().first_repeat);
        stack_.pop_back();
        if (stack_.size() == 1) note_member(std::move(repeat));
        if (stack_.empty()) root_done = true;
        return true;
    }

    std::vector<Frame> stack_;
};

}  // namespace

Result<Json> parse_json_strict(std::string_view text) {
    StrictBuilder builder;
    // strict = true: only white space may follow the value.
    bool ok = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true, false);
    if (!ok) return error(builder.failure.empty() ? "invalid JSON" : builder.failure);
    return std::move(builder.root);
}

Result<NotedJson> parse_json_noting_repeats(std::string_view text) {
    NotedJson out;
    StrictBuilder builder;
    builder.noted = &out;
    bool ok = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true, false);
    if (!ok && !builder.root_done) return error(builder.failure.empty() ? "invalid JSON" : builder.failure);
    if (!ok) out.trailing = builder.failure.empty() ? "trailing characters" : builder.failure;
    out.value = std::move(builder.root);
    return out;
}

std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string describe_json(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return v.get<bool>() ? "true" : "false";
        case Json::value_t::string: {
            std::string s = v.get<std::string>();
            s = shorten_utf8(std::move(s), 40);
            return "a string " + Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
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
    std::string out = "unknown variant \"" + std::string(given) + "\", expected ";
    if (names.size() > 1) out += "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += "\"" + std::string(names[i]) + "\"";
    }
    return out;
}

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
        for (const auto& item : value) out.push_back(with_sorted_keys(item));
        return out;
    }
    if (!value.is_object()) return value;
    std::vector<std::string> keys;
    for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
    std::sort(keys.begin(), keys.end());
    Json out = Json::object();
    for (const auto& k : keys) out[k] = with_sorted_keys(value.at(k));
    return out;
}
