#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <thread>
#include <utility>
#include <vector>

#include "core/json_reader.hpp"
#include "core/text.hpp"
#include "core/version.hpp"
#include "shell/assets.hpp"
#include "shell/context_menu.hpp"
#include "shell/resize_edges.hpp"
#include "shell/shell.hpp"
#include "shell/storage_flush.hpp"

namespace {

constexpr const char* product_name = "RirazOduz";
constexpr const char* channel_name = "rirazoduz";
// Events emitted and not yet taken by the page, at most (see the events below).
constexpr int page_events_waiting_limit = 1024;

// A command's answer text on its way back to the page, waiting for the page's current
// script context (see the bridge below).
struct LateAnswer {
    WebKitScriptMessageReply* reply;
    std::string json;
};

struct Shell {
    bool automation = false;
    bool ending = false;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitWebContext* context = nullptr;
    ShellHooks hooks;
    // Answers waiting for the page's current script context, and whether a call to
    // fetch it is under way (GTK thread only).
    std::vector<LateAnswer> waiting_for_context;
    bool fetching_context = false;
    // Events to the page (any thread): waiting now, the most that ever waited, dropped
    // in all, dropped since the last line about it, and whether that line is scheduled.
    std::atomic<int> events_waiting{0};
    std::atomic<int> events_most_waiting{0};
    std::atomic<std::uint64_t> events_dropped{0};
    std::atomic<std::uint64_t> events_dropped_unreported{0};
    std::atomic<bool> drop_report_due{false};
};

[[noreturn]] void fail_to_run(const std::string& why) {
    std::fprintf(stderr, "failed to run %s: %s\n", product_name, why.c_str());
    std::fflush(stderr);
    std::abort();
}

// Ends the process at once, without exit handlers or static destructors (worker
// threads may still be running), once the page's storage is on disk. A second request
// made while the storage is being flushed returns and changes nothing.
void end_process(Shell& shell) {
    if (shell.ending) return;
    shell.ending = true;
    // Gone from the screen at once; the process follows once the storage is safe.
    if (shell.window) gtk_widget_hide(GTK_WIDGET(shell.window));
    flush_page_storage(shell.view, shell.context);
    std::fflush(nullptr);
    _exit(0);
}

// ---- the page's scheme ----

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
    auto answer = answer_request(asset_table(), webkit_uri_scheme_request_get_uri(request));
    if (!answer) {
        GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, answer.error().c_str());
        webkit_uri_scheme_request_finish_error(request, err);
        g_error_free(err);
        return;
    }
    auto* body = new std::string(std::move(answer->body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, answer->content_type.c_str());
    // Headers given here replace WebKit's own, so the type goes in again.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_set_content_type(headers, answer->content_type.c_str(), nullptr);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(page_origin).c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", page_csp(inline_script_hashes()).c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// ---- the bridge ----
//
// The engine hands each message over as a value of a script context that it shares
// between calls, drops after some seconds without use and then replaces; a value given
// back must belong to the context in use at that moment. So a command's answer, which
// comes later, keeps no context while it is awaited: once it is there, a trivial call
// into the page yields a value of the context now in use, and the answer is built in
// that one inside the call's callback, while the engine still holds it.

// An error text as the engine takes it, a C string: valid UTF-8, and a NUL in it (a
// command name quoted whole) shows as U+FFFD instead of ending the text.
std::string page_error_text(std::string text) {
    text = valid_utf8(std::move(text));
    for (auto nul = text.find('\0'); nul != std::string::npos; nul = text.find('\0', nul))
        text.replace(nul, 1, "\uFFFD");
    return text;
}

void reject(WebKitScriptMessageReply* reply, std::string text) {
    webkit_script_message_reply_return_error_message(reply, page_error_text(std::move(text)).c_str());
}

void return_text(WebKitScriptMessageReply* reply, JSCContext* js, const std::string& json) {
    JSCValue* text = jsc_value_new_string(js, valid_utf8(json).c_str());
    webkit_script_message_reply_return_value(reply, text);
    g_object_unref(text);
}

// For answers given inside the message's own handler, where the message's context is
// the one in use.
void finish_reply(WebKitScriptMessageReply* reply, JSCContext* js, const Result<std::string>& answer) {
    if (answer)
        return_text(reply, js, answer.value());
    else
        reject(reply, answer.error());
}

void on_current_context(GObject* view, GAsyncResult* result, gpointer data) {
    Shell& shell = *static_cast<Shell*>(data);
    GError* failure = nullptr;
    JSCValue* probe = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &failure);
    shell.fetching_context = false;
    std::vector<LateAnswer> answers = std::move(shell.waiting_for_context);
    shell.waiting_for_context.clear();
    for (LateAnswer& answer : answers) {
        if (probe && !shell.ending)
            return_text(answer.reply, jsc_value_get_context(probe), answer.json);
        else if (!shell.ending)
            // The page is gone or being replaced; its promise cannot take a value.
            reject(answer.reply, std::string("the page could not take the answer: ") +
                                     (failure ? failure->message : "no script context"));
        webkit_script_message_reply_unref(answer.reply);
    }
    if (probe) g_object_unref(probe);
    if (failure) g_error_free(failure);
}

// On the GTK thread: answers one message whose handler has returned.
void answer_later(Shell& shell, WebKitScriptMessageReply* reply, Result<std::string> answer) {
    if (shell.ending) {
        webkit_script_message_reply_unref(reply);
        return;
    }
    if (!answer) {
        // An error travels as text: no context needed.
        reject(reply, answer.error());
        webkit_script_message_reply_unref(reply);
        return;
    }
    shell.waiting_for_context.push_back(LateAnswer{reply, std::move(answer).value()});
    if (shell.fetching_context) return;  // the call under way serves this answer too
    shell.fetching_context = true;
    webkit_web_view_call_async_javascript_function(shell.view, "return 0;", -1, nullptr, nullptr, nullptr, nullptr,
                                                   on_current_context, &shell);
}

// A string property of a bridge message as UTF-8 bytes with their length: a NUL stays
// part of the text instead of ending it, and an unpaired surrogate becomes U+FFFD
// instead of cutting the text there. Empty when the property is missing or not a string.
std::string property_text(JSCValue* object, const char* name) {
    std::string out;
    JSCValue* v = jsc_value_object_get_property(object, name);
    if (v && jsc_value_is_string(v)) {
        JSCContext* js = jsc_value_get_context(v);
        JSCValue* well_formed = jsc_context_evaluate(js, "(s) => s.toWellFormed()", -1);
        JSCValue* fixed = jsc_value_function_call(well_formed, JSC_TYPE_VALUE, v, G_TYPE_NONE);
        if (fixed && jsc_value_is_string(fixed)) {
            if (GBytes* bytes = jsc_value_to_string_as_bytes(fixed)) {
                gsize size = 0;
                const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
                if (data) out.assign(data, size);
                g_bytes_unref(bytes);
            }
        }
        jsc_context_clear_exception(js);
        if (fixed) g_object_unref(fixed);
        g_object_unref(well_formed);
    }
    if (v) g_object_unref(v);
    return out;
}

// The answer to a message, given later from any thread: the slot must be called exactly
// once, and hands the answer to the GTK thread, which owns the reply.
std::function<void(Result<std::string>)> later_reply(Shell& shell, WebKitScriptMessageReply* reply) {
    webkit_script_message_reply_ref(reply);
    return [&shell, reply](Result<std::string> answer) {
        struct Handover {
            Shell& shell;
            WebKitScriptMessageReply* reply;
            Result<std::string> answer;
        };
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            [](gpointer p) -> gboolean {
                auto* h = static_cast<Handover*>(p);
                answer_later(h->shell, std::exchange(h->reply, nullptr), std::move(h->answer));
                return G_SOURCE_REMOVE;
            },
            new Handover{shell, reply, std::move(answer)},
            [](gpointer p) {
                auto* h = static_cast<Handover*>(p);
                if (h->reply) webkit_script_message_reply_unref(h->reply);
                delete h;
            });
    };
}

// Hands the window to the window manager for a move, but only while the primary button
// is really held: a press a script made up moves nothing.
void start_move(GtkWindow* window) {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    if (!surface) return;
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(surface)));
    GdkModifierType buttons{};
    gdk_window_get_device_position(surface, pointer, nullptr, nullptr, &buttons);
    if (!(buttons & GDK_BUTTON1_MASK)) return;
    int root_x = 0, root_y = 0;
    gdk_device_get_position(pointer, nullptr, &root_x, &root_y);
    gtk_window_begin_move_drag(window, GDK_BUTTON_PRIMARY, root_x, root_y, gtk_get_current_event_time());
}

Result<std::string> window_operation(Shell& shell, const std::string& name) {
    GtkWindow* w = shell.window;
    if (name == "minimize") {
        gtk_window_iconify(w);
    } else if (name == "maximize") {
        gtk_window_maximize(w);
    } else if (name == "unmaximize") {
        gtk_window_unmaximize(w);
    } else if (name == "isMaximized") {
        return std::string(gtk_window_is_maximized(w) ? "true" : "false");
    } else if (name == "toggleMaximize") {
        if (gtk_window_is_maximized(w))
            gtk_window_unmaximize(w);
        else
            gtk_window_maximize(w);
    } else if (name == "startDrag") {
        start_move(w);
    } else {
        return error("unknown window operation: " + name);
    }
    return std::string("null");
}

void emit_page_event(Shell& shell, std::string name, std::string payload_json);

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
    Shell& shell = *static_cast<Shell*>(data);
    if (!jsc_value_is_object(message)) {
        webkit_script_message_reply_return_error_message(reply, "malformed bridge message");
        return TRUE;
    }
    std::string kind = property_text(message, "kind");
    std::string name = property_text(message, "name");

    if (kind == "window") {
        if (name == "close") {
            // The page's promise never settles: the process ends here.
            end_process(shell);
            return TRUE;
        }
        if (shell.ending) return TRUE;
        finish_reply(reply, jsc_value_get_context(message), window_operation(shell, name));
        return TRUE;
    }
    if (kind == "emit" && shell.automation) {
        // Tests only: a worker thread emits the given page event, as the link's tasks do,
        // and answers once it is handed over, so the event reaches the page first.
        std::thread([&shell, name, payload = property_text(message, "args"), done = later_reply(shell, reply)]() mutable {
            emit_page_event(shell, std::move(name), std::move(payload));
            done(std::string("null"));
        }).detach();
        return TRUE;
    }
    if (kind == "page-events" && shell.automation) {
        // Tests only: how the events to the page stand.
        finish_reply(reply, jsc_value_get_context(message),
                     json_text(Json{{"waiting", shell.events_waiting.load()},
                                    {"most_waiting", shell.events_most_waiting.load()},
                                    {"dropped", shell.events_dropped.load()}}));
        return TRUE;
    }
    if (kind != "command") {
        webkit_script_message_reply_return_error_message(reply, "malformed bridge message");
        return TRUE;
    }
    std::string args = property_text(message, "args");

    shell.hooks.invoke(name, std::move(args), later_reply(shell, reply));
    return TRUE;
}

// ---- dialogs, links, navigation, permissions ----

GtkWidget* message_dialog(Shell& shell, GtkMessageType type, GtkButtonsType buttons, const char* text) {
    // "%s": the page's text is shown as plain text, never as a format or markup.
    GtkWidget* dialog =
        gtk_message_dialog_new(shell.window, GTK_DIALOG_DESTROY_WITH_PARENT, type, buttons, "%s", text);
    gtk_window_set_title(GTK_WINDOW(dialog), product_name);
    return dialog;
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    Shell& shell = *static_cast<Shell*>(data);
    // Under automation WebKit keeps its own dialogs so the driver can answer them.
    if (shell.automation) return FALSE;
    const char* text = webkit_script_dialog_get_message(dialog);
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT: {
        GtkWidget* box = message_dialog(shell, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, text);
        g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
        gtk_widget_show(box);
        return TRUE;
    }
    case WEBKIT_SCRIPT_DIALOG_CONFIRM: {
        GtkWidget* box = message_dialog(shell, GTK_MESSAGE_QUESTION, GTK_BUTTONS_OK_CANCEL, text);
        gtk_window_set_modal(GTK_WINDOW(box), TRUE);
        webkit_script_dialog_ref(dialog);
        g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
                             auto* asked = static_cast<WebKitScriptDialog*>(p);
                             webkit_script_dialog_confirm_set_confirmed(asked, response == GTK_RESPONSE_OK);
                             webkit_script_dialog_close(asked);
                             webkit_script_dialog_unref(asked);
                             gtk_widget_destroy(GTK_WIDGET(d));
                         }),
                         dialog);
        gtk_widget_show(box);
        return TRUE;
    }
    default:
        return FALSE;
    }
}

bool is_page_uri(const char* uri) {
    std::string prefix = std::string(page_scheme) + ":";
    return uri && g_ascii_strncasecmp(uri, prefix.c_str(), prefix.size()) == 0;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    Shell& shell = *static_cast<Shell*>(data);
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (is_page_uri(uri))
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // Only a link the user clicked goes out, and only to the desktop's handler.
        if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
            webkit_navigation_action_is_user_gesture(action) && uri && external_link_allowed(uri))
            gtk_show_uri_on_window(shell.window, uri, GDK_CURRENT_TIME, nullptr);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    default:
        return FALSE;
    }
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
}

// ---- window and automation ----

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    end_process(*static_cast<Shell*>(data));
    return TRUE;
}

void on_view_close(WebKitWebView*, gpointer data) { end_process(*static_cast<Shell*>(data)); }

WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
    // The session drives the one window, already showing the page.
    return static_cast<Shell*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, product_name);
    webkit_application_info_set_version(info, program_version_major, program_version_minor, program_version_patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), data);
}

std::string user_dir(const char* base) { return std::string(base) + "/" + "rirazoduz"; }

WebKitWebContext* make_context(Shell& shell) {
    std::string data_dir = user_dir(g_get_user_data_dir()) + "/webdata";
    std::string cache_dir = user_dir(g_get_user_cache_dir()) + "/webcache";
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    std::string scheme(page_scheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_asset, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // A secure origin keeps page storage and the page's own fetches working.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    webkit_web_context_set_automation_allowed(context, shell.automation);
    if (shell.automation) g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &shell);
    return context;
}

// Nothing may reach outside before the navigation policy has decided: the engine would
// otherwise open a connection to a link's host as soon as the link is followed, and
// resolve the names the page hints at.
void turn_off_speculative_loading(WebKitSettings* settings) {
    static constexpr const char* speculative[] = {"LinkPreconnect", "LinkPreconnectEarlyHints", "LinkDNSPrefetch",
                                                  "LinkPrefetch"};
    WebKitFeatureList* all = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(all, i);
        for (const char* id : speculative)
            if (std::strcmp(webkit_feature_get_identifier(feature), id) == 0)
                webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
    webkit_feature_list_unref(all);
}

// The page's own background (the first theme's `--bg` of index.html), painted by the
// window and the view before the page's first frame, so the window never flashes white.
constexpr GdkRGBA page_background{0x0b / 255.0, 0x1d / 255.0, 0x2a / 255.0, 1.0};
constexpr const char* page_background_css = "#main { background-color: #0b1d2a; }";

void paint_background(GtkWidget* window, WebKitWebView* view) {
    webkit_web_view_set_background_color(view, &page_background);
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, page_background_css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
    // TRUE keeps the engine from showing a menu with nothing left in it.
    return trim_context_menu(menu, hit) ? FALSE : TRUE;
}

void create_main_window(Shell& shell) {
    shell.context = make_context(shell);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string source(bridge_script());
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + channel_name).c_str(),
                     G_CALLBACK(on_script_message), &shell);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, channel_name, nullptr))
        fail_to_run("cannot register the page bridge");

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
    turn_off_speculative_loading(settings);

    shell.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.context,
                                              "user-content-manager", content, "settings", settings,
                                              "is-controlled-by-automation", shell.automation ? TRUE : FALSE,
                                              nullptr));
    g_object_unref(content);
    g_object_unref(settings);
    g_signal_connect(shell.view, "script-dialog", G_CALLBACK(on_script_dialog), &shell);
    g_signal_connect(shell.view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
    g_signal_connect(shell.view, "permission-request", G_CALLBACK(on_permission_request), &shell);
    g_signal_connect(shell.view, "close", G_CALLBACK(on_view_close), &shell);
    g_signal_connect(shell.view, "context-menu", G_CALLBACK(on_context_menu), nullptr);

    auto icon_bytes = window_icon_rgba();
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(icon_bytes.data(), GDK_COLORSPACE_RGB, TRUE, 8, 512, 512, 512 * 4,
                                               nullptr, nullptr);
    // X11 takes at most 256K longs per icon property, which the 512 image alone
    // exceeds, so the window manager is also offered smaller copies of it.
    GList* icons = nullptr;
    for (int size : {16, 32, 48, 64, 128, 256})
        icons = g_list_prepend(icons, gdk_pixbuf_scale_simple(icon, size, size, GDK_INTERP_HYPER));
    icons = g_list_append(icons, g_object_ref(icon));
    gtk_window_set_default_icon_list(icons);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    shell.window = GTK_WINDOW(window);
    gtk_widget_set_name(window, "main");
    gtk_window_set_role(shell.window, "main");
    gtk_window_set_title(shell.window, product_name);
    gtk_window_set_icon_list(shell.window, icons);
    g_list_free_full(icons, g_object_unref);
    g_object_unref(icon);
    gtk_window_set_default_size(shell.window, 1280, 800);
    GdkGeometry limits{};
    limits.min_width = 960;
    limits.min_height = 600;
    gtk_window_set_geometry_hints(shell.window, nullptr, &limits, GDK_HINT_MIN_SIZE);
    gtk_window_set_decorated(shell.window, FALSE);
    gtk_window_set_position(shell.window, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(shell.window, TRUE);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), &shell);
    paint_background(window, shell.view);
    gtk_container_add(GTK_CONTAINER(window), with_resize_edges(shell.window, GTK_WIDGET(shell.view)));

    webkit_web_view_load_uri(shell.view, std::string(page_start_uri).c_str());
    gtk_widget_show_all(window);
    gtk_window_present(shell.window);
    gtk_widget_grab_focus(GTK_WIDGET(shell.view));
}

// ---- events to the page ----
//
// An event waits from its emit until its script call into the page has completed. A peer
// can send events faster than the page takes them, so at most `page_events_waiting_limit`
// wait; later ones are dropped and counted until there is room again, and a line on
// standard error says how many, at most once a second.

struct PageEvent {
    Shell* shell;
    std::string name_json;
    std::string payload_json;
};

// Takes a place among the waiting events, if one is free.
bool admit_page_event(Shell& shell) {
    int waiting = shell.events_waiting.load(std::memory_order_relaxed);
    do {
        if (waiting >= page_events_waiting_limit) return false;
    } while (!shell.events_waiting.compare_exchange_weak(waiting, waiting + 1, std::memory_order_relaxed));
    int most = shell.events_most_waiting.load(std::memory_order_relaxed);
    while (waiting + 1 > most &&
           !shell.events_most_waiting.compare_exchange_weak(most, waiting + 1, std::memory_order_relaxed)) {
    }
    return true;
}

void release_page_event(Shell& shell) { shell.events_waiting.fetch_sub(1, std::memory_order_relaxed); }

gboolean report_dropped_events(gpointer data) {
    Shell& shell = *static_cast<Shell*>(data);
    // Cleared first: a drop from now on schedules the next line (its count may land in
    // this one, which leaves the next one with nothing to say).
    shell.drop_report_due.store(false);
    std::uint64_t dropped = shell.events_dropped_unreported.exchange(0);
    if (dropped > 0 && !shell.ending)
        std::fprintf(stderr, "[console] the page is not keeping up \u2014 dropped %llu events\n",
                     static_cast<unsigned long long>(dropped));
    return G_SOURCE_REMOVE;
}

void drop_page_event(Shell& shell) {
    shell.events_dropped.fetch_add(1, std::memory_order_relaxed);
    shell.events_dropped_unreported.fetch_add(1);
    // One line a second at most: the next is scheduled only after the last was written.
    if (!shell.drop_report_due.exchange(true)) g_timeout_add(1000, report_dropped_events, &shell);
}

void on_page_event_taken(GObject* view, GAsyncResult* result, gpointer data) {
    // An event the page could not take (a document still loading) is lost; either way
    // its place is free again.
    GError* failure = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &failure);
    if (value) g_object_unref(value);
    if (failure) g_error_free(failure);
    release_page_event(*static_cast<Shell*>(data));
}

gboolean deliver_page_event(gpointer data) {
    auto* event = static_cast<PageEvent*>(data);
    Shell* shell = event->shell;
    if (shell->ending) {
        release_page_event(*shell);
        return G_SOURCE_REMOVE;
    }
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(event->name_json.c_str()));
    g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(event->payload_json.c_str()));
    // The engine takes a reference of its own on the arguments without sinking a floating
    // one, which would then never be dropped: the call gets them owned, and ours goes.
    GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&args));
    std::string script(page_event_script());
    webkit_web_view_call_async_javascript_function(shell->view, script.c_str(), -1, arguments, nullptr, nullptr,
                                                   nullptr, on_page_event_taken, shell);
    g_variant_unref(arguments);
    return G_SOURCE_REMOVE;
}

void emit_page_event(Shell& shell, std::string name, std::string payload_json) {
    if (!admit_page_event(shell)) {
        drop_page_event(shell);
        return;
    }
    // Both travel as JSON text handed to a fixed script, never as script source: the name
    // after "agent-event:" comes from a paired Agent.
    auto* event =
        new PageEvent{&shell, json_text(Json(valid_utf8(std::move(name)))), valid_utf8(std::move(payload_json))};
    if (event->payload_json.find('\0') != std::string::npos) {
        // Not JSON, and the script would see only the text before the NUL.
        delete event;
        release_page_event(shell);
        return;
    }
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, deliver_page_event, event,
                               [](gpointer p) { delete static_cast<PageEvent*>(p); });
}

}  // namespace

bool external_link_allowed(std::string_view uri) {
    for (std::string_view prefix : {"http://", "https://", "mailto:", "tel:"}) {
        if (uri.size() > prefix.size() && uri.substr(0, prefix.size()) == prefix) {
            unsigned char next = static_cast<unsigned char>(uri[prefix.size()]);
            return g_ascii_isalnum(next) || next == '_';
        }
    }
    return false;
}

void run(int argc, char** argv, ShellHooks hooks) {
    // Fixed settings, not user choices: the program's one option is the automation switch.
    auto* shell = new Shell;  // lives until the process ends
    shell->hooks = std::move(hooks);
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--automation") == 0) shell->automation = true;

    g_set_prgname("rirazoduz");
    g_set_application_name(product_name);
    if (!gtk_init_check(&argc, &argv)) fail_to_run("cannot open the display");

    create_main_window(*shell);
    shell->hooks.setup([shell](std::string name, std::string payload_json) {
        emit_page_event(*shell, std::move(name), std::move(payload_json));
    });
    gtk_main();
    end_process(*shell);
    _exit(0);
}
