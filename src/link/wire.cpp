#include "link/wire.hpp"

#include <array>

namespace {

// A record's keys are judged on the frame's own level; a key repeated deeper never stops a
// match, and the last occurrence counts.
struct Parsed {
    Json& value;
    const NotedJson& info;

    // Repeats are rare: the empty lists are checked before a key is looked up in them.
    bool repeated(const char* key) const {
        return !info.repeated_top_keys.empty() && info.repeated_top_keys.count(key) > 0;
    }
    std::optional<std::string> repeat_inside(const char* key, std::size_t index) const {
        if (info.element_repeats.empty() && info.member_repeats.empty()) return std::nullopt;
        if (value.is_array()) {
            auto it = info.element_repeats.find(index);
            return it == info.element_repeats.end() ? std::nullopt : std::optional<std::string>(it->second);
        }
        auto it = info.member_repeats.find(key);
        return it == info.member_repeats.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    // The record's keys by name or by position: null when absent. Fails (nullopt) when the
    // record cannot match: a repeated own key, or an array longer than the record.
    // A record has at most three keys.
    std::optional<std::array<Json*, 3>> members(std::initializer_list<const char*> keys) const {
        std::array<Json*, 3> out{};
        std::size_t i = 0;
        if (value.is_object()) {
            for (const char* k : keys) {
                if (repeated(k)) return std::nullopt;
                auto it = value.find(k);
                out[i++] = it == value.end() ? nullptr : &*it;
            }
            return out;
        }
        if (value.is_array()) {
            if (value.size() > keys.size()) return std::nullopt;
            for (; i < keys.size(); ++i) out[i] = i < value.size() ? &value[i] : nullptr;
            return out;
        }
        return std::nullopt;
    }
};

std::string* as_string(Json* v) { return v && v->is_string() ? v->get_ptr<std::string*>() : nullptr; }

// The readers below move what they take out of the parsed value, and take it only once the
// record matches: a record that does not match leaves the value whole for the next one.
std::optional<WireRequest> as_request(const Parsed& p) {
    auto m = p.members({"id", "method", "params"});
    if (!m) return std::nullopt;
    std::string* id = as_string((*m)[0]);
    std::string* method = as_string((*m)[1]);
    if (!id || !method) return std::nullopt;
    WireRequest r{std::move(*id), std::move(*method), (*m)[2] ? std::move(*(*m)[2]) : Json(nullptr), std::nullopt};
    if ((*m)[2]) r.params_repeated_key = p.repeat_inside("params", 2);
    return r;
}

std::optional<WireResponse> as_response(const Parsed& p) {
    auto m = p.members({"id", "result", "error"});
    if (!m) return std::nullopt;
    std::string* id = as_string((*m)[0]);
    if (!id) return std::nullopt;
    Json* result = (*m)[1];
    Json* err = (*m)[2];
    if (err && !err->is_null() && !err->is_string()) return std::nullopt;
    WireResponse r{std::move(*id), std::nullopt, std::nullopt};
    if (result && !result->is_null()) r.result = std::move(*result);
    if (err && !err->is_null()) r.error = std::move(*err->get_ptr<std::string*>());
    return r;
}

std::optional<WireEvent> as_event(const Parsed& p) {
    auto m = p.members({"event", "data"});
    if (!m) return std::nullopt;
    std::string* event = as_string((*m)[0]);
    if (!event) return std::nullopt;
    return WireEvent{std::move(*event), (*m)[1] ? std::move(*(*m)[1]) : Json(nullptr)};
}

}  // namespace

Result<WireFrame> parse_wire_frame(std::string_view text) {
    Result<NotedJson> read = parse_json_noting_repeats(text);
    if (!read) return read.take_error();
    // A complete value: the record decides first, then anything after the value.
    const Parsed parsed{read->value, read.value()};
    std::optional<WireFrame> frame;
    if (auto r = as_request(parsed))
        frame = std::move(*r);
    else if (auto s = as_response(parsed))
        frame = std::move(*s);
    else if (auto e = as_event(parsed))
        frame = std::move(*e);
    if (!frame) return error(no_frame_variant_text);
    if (read->trailing) return error(*read->trailing);
    return std::move(*frame);
}

// Written piece by piece, as the library would write the frame's object, without copying
// its values into one.
std::string wire_frame_text(const WireFrame& frame) {
    std::string out;
    out.reserve(128);
    out += '{';
    const auto key = [&out](const char* name) {
        if (out.size() > 1) out += ',';
        out += '"';
        out += name;
        out += "\":";
    };
    const auto member = [&](const char* name, const Json& value) {
        key(name);
        append_json_text(out, value);
    };
    const auto text_member = [&](const char* name, const std::string& text) {
        key(name);
        append_json_string(out, text);
    };
    if (const auto* r = std::get_if<WireRequest>(&frame)) {
        text_member("id", r->id);
        text_member("method", r->method);
        member("params", r->params);
    } else if (const auto* s = std::get_if<WireResponse>(&frame)) {
        text_member("id", s->id);
        if (s->result) member("result", *s->result);
        if (s->error) text_member("error", *s->error);
    } else {
        const auto& e = std::get<WireEvent>(frame);
        text_member("event", e.event);
        member("data", e.data);
    }
    out += '}';
    return out;
}
