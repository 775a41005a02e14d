/*
 * Parses JSON text through the library's event interface, with TolerantBuilder receiving the
 * events. Values go through put or open to place, which attaches them to the innermost open
 * container or makes them the root; open then pushes a Frame for the new container and close pops
 * it. A callback that returns false stops the parse, and parse_tool_json returns the text in
 * failure as the error.
 */
#include "core/tool_json.hpp"

#include "core/text.hpp"

#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Builds the value itself, so that nesting is bounded and a repeated key costs no search
// through its object: each open object keeps the positions of its keys.
class TolerantBuilder {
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

    bool key(string_t& k) {
        stack_.back().pending_key = std::move(k);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        // A message that is already set is kept, so the first cause is the one reported.
        if (failure.empty()) {
            std::string what = e.what();
            // Drop the library's "[json.exception.parse_error.101] " tag.
            if (auto end = what.find("] "); what.rfind("[json.exception", 0) == 0 && end != std::string::npos)
                what = what.substr(end + 2);
            // The library quotes the bytes it read last, which can end inside a character.
            failure = lossy_utf8(what);
        }
        return false;
    }

private:
    using Members = Json::object_t::Container;

    struct Frame {
        // Points into the parent's storage, which can move when the parent grows. It stays valid
        // because values are added only to the top frame's container: a parent cannot grow until
        // its child's frame is popped.
        Json* value;
        std::unordered_map<std::string, std::size_t> positions;
        std::string pending_key;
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
        Members& members = top.value->get_ref<Json::object_t&>();
        // Indexes stay right because members are never erased. In {"a":1,"b":2,"a":3} the second
        // "a" finds index 0 and overwrites there, giving a = 3, then b = 2. The map takes a copy
        // of the key, so pending_key can still be moved into a new member.
        auto [at, fresh] = top.positions.try_emplace(top.pending_key, members.size());
        if (fresh) {
            members.emplace_back(std::move(top.pending_key), std::move(v));
            return &members.back().second;
        }
        members[at->second].second = std::move(v);
        return &members[at->second].second;
    }

    bool put(Json v) {
        place(std::move(v));
        return true;
    }

    bool open(Json empty) {
        // Tested before the container is placed, so json_max_depth containers may be open at once
        // and the next one stops the parse.
        if (stack_.size() >= static_cast<std::size_t>(json_max_depth))
            return fail("nesting deeper than " + std::to_string(json_max_depth) + " levels");
        Json* where = place(std::move(empty));
        stack_.push_back(Frame{where, {}, {}});
        return true;
    }

    bool close() {
        stack_.pop_back();
        return true;
    }

    std::vector<Frame> stack_;
};

}  // namespace

Result<Json> parse_tool_json(std::string_view text) {
    TolerantBuilder builder;
    // The last two arguments make the parser reject trailing content and treat comments as errors.
    bool ok = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true, false);
    if (!ok) return error(builder.failure.empty() ? "invalid JSON" : builder.failure);
    return std::move(builder.root);
}
