#include "shell/storage_flush.hpp"

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// One wait of the flush: the main loop runs until it is done or five seconds pass, so
// a WebKit that never gets there cannot keep the program from ending.
struct Step {
    GMainLoop* loop;
    bool done = false;
    bool timed_out = false;
    bool waiting = true;  // false once the waiter has given up or finished
};

void finish(Step& step) {
    step.done = true;
    if (step.waiting) g_main_loop_quit(step.loop);
}

void run_step(Step& step) {
    guint timeout = g_timeout_add_seconds(5, [](gpointer p) -> gboolean {
        auto* s = static_cast<Step*>(p);
        s->timed_out = true;
        g_main_loop_quit(s->loop);
        return G_SOURCE_REMOVE;
    }, &step);
    if (!step.done) g_main_loop_run(step.loop);
    // A timeout left behind would quit the next wait early.
    if (!step.timed_out) g_source_remove(timeout);
    step.waiting = false;
}

// A step whose completion may come after its waiter has given up: the callback and the
// waiter each hold it, and the last to let go frees it.
struct SharedStep {
    Step step;
    int holders = 2;
};

void let_go(SharedStep* shared) {
    if (--shared->holders == 0) delete shared;
}

// The page's writes reach the network process: a storage request made now travels
// behind them on the same connection and is answered from the same storage queue.
// (navigator.storage is not offered by this WebKit; the database listing is.)
void wait_for_delivery(WebKitWebView* view, GMainLoop* loop) {
    auto* delivered = new SharedStep{Step{loop}};
    webkit_web_view_call_async_javascript_function(
        view, "await indexedDB.databases(); return true;", -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer p) {
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            if (value) g_object_unref(value);
            auto* shared = static_cast<SharedStep*>(p);
            finish(shared->step);
            let_go(shared);
        },
        delivered);
    run_step(delivered->step);
    let_go(delivered);
}

struct CommitWatch {
    std::vector<sqlite3*> open;
    Step step;
};

// True once no write transaction is open on the database: ours then gets the write
// lock at once and gives it back.
bool committed(sqlite3* db) {
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return true;
}

// The network process keeps local storage writes in an open transaction for a moment
// before it commits them; wait until every local storage database is committed.
void wait_for_commit(const char* base_dir, GMainLoop* loop) {
    if (!base_dir) return;
    CommitWatch watch{{}, Step{loop}};
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(base_dir) / "localstorage", ec)) {
        if (entry.path().extension() != ".localstorage") continue;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(entry.path().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK)
            watch.open.push_back(db);
        else if (db)
            sqlite3_close(db);
    }
    auto poll = [](gpointer p) -> gboolean {
        auto* w = static_cast<CommitWatch*>(p);
        std::erase_if(w->open, [](sqlite3* db) {
            if (!committed(db)) return false;
            sqlite3_close(db);
            return true;
        });
        if (!w->open.empty()) return G_SOURCE_CONTINUE;
        finish(w->step);
        return G_SOURCE_REMOVE;
    };
    if (poll(&watch) == G_SOURCE_CONTINUE) {
        guint source = g_timeout_add(10, poll, &watch);
        run_step(watch.step);
        if (!watch.step.done) g_source_remove(source);
    }
    for (sqlite3* db : watch.open) sqlite3_close(db);
}

}  // namespace

void flush_page_storage(WebKitWebView* view, WebKitWebContext* context) {
    if (!view || !context) return;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    wait_for_delivery(view, loop);
    wait_for_commit(webkit_website_data_manager_get_base_data_directory(
                        webkit_web_context_get_website_data_manager(context)),
                    loop);
    g_main_loop_unref(loop);
}
