#pragma once
// Putting the page's storage on disk before the process ends without exit handlers.
#include <webkit2/webkit2.h>

// Returns once the storage writes the page has made so far are committed to disk (or
// after a few seconds per step if WebKit does not get there).
void flush_page_storage(WebKitWebView* view, WebKitWebContext* context);
