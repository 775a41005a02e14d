#include "link/wire.hpp"

#include <vector>

namespace {

// A record's keys are judged on the frame's own level; a key repeated deeper never stops a
// match, and the last occurrence counts.
struct Parsed {
    const Json& value;
    const NotedJson& info;

    bool repeated(const char* key) const { return info.repeated_top_keys.count(key) > 0; }
    std::optional<std::string> repeat_inside(const char* key, std::size_t index) const {
        if (value.is_array()) {
            auto it = info.element_repeats.find(index);
            return it == info.element_repeats.end() ? std::nullopt : std::optional<std::string>(it->second);
        }
        auto it = info.member_repeats.find(key);
        return it == info.member_repeats.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    // The record's keys by name or by position: null when absent. Fails (nullopt) when the
    // record cannot match: a repeated own key, or an array longer than the record.
    std::optional<std::vector<const Json*>> members(std::initializer_list<const char*> keys) const {
        static const Json absent;
        std::vector<const Json*> out;
        if (value.is_object()) {
            for (const char* k : keys) {
                if (repeated(k)) return std::nullopt;
                auto it = value.find(k);
                out.push_back(it == value.end() ? nullptr : &*it);
            }
            return out;
        }
        if (value.is_array()) {
            if (value.size() > keys.size()) return std::nullopt;
            for (std::size_t i = 0; i < keys.size(); ++i) out.push_back(i < value.size() ? &value[i] : nullptr);
            return out;
        }
        return std::nullopt;
    }
};

const std::string* as_string(const Json* v) { return v && v->is_string() ? v->get_ptr<const std::string*>() : nullptr; }

std::optional<WireRequest> as_request(const Parsed& p) {
    auto m = p.members({"id", "method", "params"});
    if (!m) return std::nullopt;
    const std::string* id = as_string((*m)[0]);
    const std::string* method = as_string((*m)[1]);
    if (!id || !method) return std::nullopt;
    WireRequest r{*id, *method, (*m)[2] ? *(*m)[2] : Json(nullptr), std::nullopt};
    if ((*m)[2]) r.params_repeated_key = p.repeat_inside("params", 2);
    return r;
}

std::optional<WireResponse> as_response(const Parsed& p) {
    auto m = p.members({"id", "result", "error"});
    if (!m) return std::nullopt;
    const std::string* id = as_string((*m)[0]);
    if (!id) return std::nullopt;
    WireResponse r{*id, std::nullopt, std::nullopt};
    if (const Json* result = (*m)[1]; result && !result->is_null()) r.result = *result;
    if (const Json* err = (*m)[2]; err && !err->is_null()) {
        if (!err->is_string()) return std::nullopt;
        r.error = err->get<std::string>();
    }
    return r;
}

std::optional<WireEvent> as_event(const Parsed& p) {
    auto m = p.members({"event", "data"});
    if (!m) return std::nullopt;
    const std::string* event = as_string((*m)[0]);
    if (!event) return std::nullopt;
    return WireEvent{*event, (*m)[1] ? *(*m)[1] : Json(nullptr)};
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

std::string wire_frame_text(const WireFrame& frame) {
    Json out = Json::object();
    if (const auto* r = std::get_if<WireRequest>(&frame)) {
        out["id"] = r->id;
        out["method"] = r->method;
        out["params"] = r->params;
    } else if (const auto* s = std::get_if<WireResponse>(&frame)) {
        out["id"] = s->id;
        if (s->result) out["result"] = *s->result;
        if (s->error) out["error"] = *s->error;
    } else {
        const auto& e = std::get<WireEvent>(frame);
        out["event"] = e.event;
        out["data"] = e.data;
    }
    return json_text(out);
}
