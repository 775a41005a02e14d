#pragma once
// The desktop application: one GTK window showing the compiled-in page, the script
// bridge between the page and the command table, and the process end.
#include <functional>
#include <string>
#include <string_view>

#include "core/page_events.hpp"
#include "core/result.hpp"

// What the application hands the shell.
struct ShellHooks {
    // Runs once on the main thread when the window exists, before any command, with the
    // way to reach the page with events.
    std::function<void(PageEventSink events)> setup;
    // Takes one call of the page (on the main thread) and answers it exactly once, from
    // any thread, through `reply`: the answer's JSON text or the error text.
    std::function<void(std::string_view name, std::string args_text,
                       std::function<void(Result<std::string> answer)> reply)>
        invoke;
};

// Builds the application and runs its event loop on the calling (main) thread. Never
// returns: closing the window ends the process. A failure to build it writes
// "failed to run RirazOduz: <why>" to standard error and aborts.
[[noreturn]] void run(int argc, char** argv, ShellHooks hooks);

// The page script injected before the page's own scripts: `__BRIDGE__` and the
// drag-region handling.
std::string_view bridge_script();

// The body of the fixed function that hands one page event over: its arguments `name`
// and `payload` are JSON texts.
std::string_view page_event_script();

// Whether a `_blank` link may go to the desktop's handler: an http, https, mailto or
// tel address followed by at least one word character.
bool external_link_allowed(std::string_view uri);
