#pragma once
// The frames of the Agent–Console link: one JSON value per WebSocket text message.
// No key names the kind; a text is tried as a request, then a response, then an event.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json_reader.hpp"
#include "core/result.hpp"

struct WireRequest {
    std::string id;
    std::string method;
    Json params;  // null when absent
    // The first key repeated at the level of `params` (an object), for the methods that read
    // `params` as a record.
    std::optional<std::string> params_repeated_key;
};

struct WireResponse {
    std::string id;
    std::optional<Json> result;  // absent or null: none
    std::optional<std::string> error;
};

struct WireEvent {
    std::string event;
    Json data;  // null when absent
};

using WireFrame = std::variant<WireRequest, WireResponse, WireEvent>;

inline constexpr const char* no_frame_variant_text = "data did not match any variant of untagged enum WireFrame";

// Reads the text of one message. Failures: the JSON reader's description of a syntax error,
// of trailing characters or of too deep nesting, or no_frame_variant_text.
Result<WireFrame> parse_wire_frame(std::string_view text);

// Compact JSON, keys in the order id, method, params / id, result, error / event, data.
// A response writes only those of result and error it holds.
std::string wire_frame_text(const WireFrame& frame);
