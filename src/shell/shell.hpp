#pragma once
// The desktop application: one GTK window showing the compiled-in page, the script
// bridge between the page and the command table, and the process end.
#include <string_view>

// Builds the application and runs its event loop on the calling (main) thread. Never
// returns: closing the window ends the process. A failure to build it writes
// "failed to run RirazOduz: <why>" to standard error and aborts.
[[noreturn]] void run(int argc, char** argv);

// The page script injected before the page's own scripts: `__BRIDGE__` and the
// drag-region handling.
std::string_view bridge_script();

// Whether a `_blank` link may go to the desktop's handler: an http, https, mailto or
// tel address followed by at least one word character.
bool external_link_allowed(std::string_view uri);
