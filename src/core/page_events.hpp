#pragma once
#include <functional>
#include <string>

// Emits the named event with its JSON payload to the page ("agent-status",
// "console-status", "agent-event:" + the Agent's event name). Callable from any thread and
// never fails the caller; the page gets it on the window as the DOM event
// `rirazoduz-event` whose `detail` is {name, payload}. Dropped once the window is closing.
using PageEventSink = std::function<void(std::string name, std::string payload_json)>;
