#include "link/wire.hpp"

#include <map>
#include <unordered_set>
#include <vector>

namespace {

// Builds the frame's value with the strict reader's syntax, UTF-8 and nesting rules, but
// keeps the last of a repeated key and notes where keys repeat: at the top level (which
// decides whether a record matches) and at the level of each top-level value (which a
// record reader of `params` refuses).
class FrameBuilder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    Json root;
    bool root_done = false;
    std::string failure;
    std::unordered_set<std::string> repeated_top_keys;
    // Per top-level member: by key for an object frame, by position for an array frame.
    std::map<std::string, std::optional<std::string>> member_repeats;
    std::map<std::size_t, std::optional<std::string>> element_repeats;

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
        if (!top.keys.insert(k).second) {
            if (stack_.size() == 1) repeated_top_keys.insert(k);
            if (!top.first_repeat) top.first_repeat = k;
        }
        top.pending_key = std::move(k);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        if (failure.empty()) {
            std::string what = e.what();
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

    bool open(Json empty) {
        if (stack_.size() >= static_cast<std::size_t>(json_max_depth))
            return fail("nesting deeper than " + std::to_string(json_max_depth) + " levels");
        Json* where = place(std::move(empty));
        stack_.push_back(Frame{where, {}, {}, {}});
        return true;
    }

    bool close() {
        Frame done = std::move(stack_.back());
        stack_.pop_back();
        if (stack_.size() == 1) note_member(done.first_repeat);
        if (stack_.empty()) root_done = true;
        return true;
    }

    // A value directly inside the top level has been placed and finished.
    void note_member(std::optional<std::string> repeat) {
        Frame& top = stack_.front();
        if (top.value->is_array())
            element_repeats[top.value->size() - 1] = std::move(repeat);
        else
            member_repeats[top.pending_key] = std::move(repeat);
    }

    std::vector<Frame> stack_;
};

struct Parsed {
    const Json& value;
    const FrameBuilder& info;

    bool repeated(const char* key) const { return info.repeated_top_keys.count(key) > 0; }
    std::optional<std::string> repeat_inside(const char* key, std::size_t index) const {
        if (value.is_array()) {
            auto it = info.element_repeats.find(index);
            return it == info.element_repeats.end() ? std::nullopt : it->second;
        }
        auto it = info.member_repeats.find(key);
        return it == info.member_repeats.end() ? std::nullopt : it->second;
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
    FrameBuilder builder;
    bool ok = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true, false);
    if (!ok && !builder.root_done) return error(builder.failure.empty() ? "invalid JSON" : builder.failure);
    // A complete value: the record decides first, then anything after the value.
    const Parsed parsed{builder.root, builder};
    std::optional<WireFrame> frame;
    if (auto r = as_request(parsed))
        frame = std::move(*r);
    else if (auto s = as_response(parsed))
        frame = std::move(*s);
    else if (auto e = as_event(parsed))
        frame = std::move(*e);
    if (!frame) return error(no_frame_variant_text);
    if (!ok) return error(builder.failure.empty() ? "trailing characters" : builder.failure);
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
