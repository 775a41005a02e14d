#pragma once
// The desktop application: one GTK window showing the compiled-in page, the script
// bridge between the page and the command table, and the process end.
#include <string>
#include <string_view>

// Builds the application and runs its event loop on the calling (main) thread. Never
// returns: closing the window ends the process. A failure to build it writes
// "failed to run RirazOduz: <why>" to standard error and aborts.
[[noreturn]] void run(int argc, char** argv);

// Emits the named event with its JSON payload to the page ("agent-status",
// "console-status", "agent-event:" + the Agent's event name). Callable from any thread;
// the page gets it on the window as the DOM event `rirazoduz-event` whose `detail` is
// {name, payload}. Dropped before the window exists and once it is closing.
void emit_page_event(std::string name, std::string payload_json);

// The page script injected before the page's own scripts: `__BRIDGE__` and the
// drag-region handling.
std::string_view bridge_script();

// The body of the fixed function that hands one page event over: its arguments `name`
// and `payload` are JSON texts.
std::string_view page_event_script();

// Whether a `_blank` link may go to the desktop's handler: an http, https, mailto or
// tel address followed by at least one word character.
bool external_link_allowed(std::string_view uri);
