// The desktop shell on Linux: GtkApplication (one instance per session, over
// D-Bus), a window with a WebKitGTK web view, the packaged start page on the
// "kelv" scheme, and the bridge's message handler.

#include "window/window.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <epoxy/gl.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "lib/config.hpp"
#include "lib/text.hpp"
#include "shell/app_window.hpp"
#include "shell/access.hpp"
#include "shell/bridge.hpp"
#include "shell/commands.hpp"
#include "shell/message_queue.hpp"
#include "shell/preferences.hpp"
#include "shell/start_page.hpp"

// WebKit declares no cleanup for this boxed type.
G_DEFINE_AUTOPTR_CLEANUP_FUNC(WebKitScriptMessageReply, webkit_script_message_reply_unref)

namespace kelv {

struct AppWindow {
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
};

}  // namespace kelv

namespace kelv::window {
namespace {

constexpr int kStartupFailure = 101;
// The bridge's relay and the native handler live in this script world, out of
// reach of page scripts and of every frame.
constexpr const char* kBridgeWorld = "kelvworld";
constexpr const char* kBridgeHandler = "kelv";
// How long a fullscreen change may take the window manager before the
// command answers with whatever state the window is in.
constexpr guint kFullscreenSettleMs = 1000;

struct Shell {
    Runtime runtime;
    std::string key = bridge_key();
    AppWindow main;
    // The origin of the document the view last committed; calls from any
    // other document are refused.
    std::string committed_origin;
    // Messages of the calls that have more than one, and their answers, for
    // the documents that made them (named by the relay's random name); one
    // is handed over at a time, so a page that is slow to take them holds
    // at most the queue's bound. Taken on the window thread.
    MessageQueue messages;
    bool delivering = false;
    std::uint64_t message_calls = 0;
    // The callers (documents) that left something running; window thread.
    std::set<std::string> callers;
};

// What a document's calls leave running is named after it.
std::string caller_of(std::string_view document) { return "document " + std::string(document); }

struct PendingAnswer {
    JSCContext* context;
    WebKitScriptMessageReply* reply;
    std::string text;
};

gboolean deliver_answer(gpointer data) {
    std::unique_ptr<PendingAnswer> answer(static_cast<PendingAnswer*>(data));
    g_autoptr(JSCContext) context = answer->context;
    g_autoptr(WebKitScriptMessageReply) reply = answer->reply;
    g_autoptr(JSCValue) value = jsc_value_new_string(context, answer->text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    return G_SOURCE_REMOVE;
}

void deliver_next_message(Shell& shell);

struct MessageHandOver {
    Shell* shell;
    std::string to;
};

void on_message_handed_over(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<MessageHandOver> hand_over(static_cast<MessageHandOver*>(data));
    g_autoptr(GError) error = nullptr;
    g_autoptr(JSCValue) taken = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    // No relay took it: the document that made the call has gone.
    if (!taken || !jsc_value_is_boolean(taken) || !jsc_value_to_boolean(taken))
        caller_ended(hand_over->shell->runtime, caller_of(hand_over->to));
    hand_over->shell->delivering = false;
    deliver_next_message(*hand_over->shell);
}

void deliver_next_message(Shell& shell) {
    if (shell.delivering || !shell.main.view) return;
    auto next = shell.messages.take();
    if (!next) return;
    shell.delivering = true;
    // Run in the relay's world of the view's current document, which takes
    // it only if it is the one named.
    const std::string script = "typeof __kelvMessage === \"function\" && __kelvMessage(" + json_text(next->to) + ", " +
                               json_text(next->text) + ")";
    webkit_web_view_evaluate_javascript(shell.main.view, script.c_str(), static_cast<gssize>(script.size()), kBridgeWorld,
                                        nullptr, nullptr, on_message_handed_over,
                                        new MessageHandOver{&shell, std::move(next->to)});
}

gboolean deliver_messages(gpointer data) {
    deliver_next_message(*static_cast<Shell*>(data));
    return G_SOURCE_REMOVE;
}

// From the run-time's thread: woken on the window thread when the queue
// was empty.
void queue_message(Shell& shell, std::optional<std::uint64_t> call, Delivery delivery) {
    const bool was_empty = call ? shell.messages.add_message(*call, std::move(delivery))
                                : shell.messages.add_answer(std::move(delivery));
    if (was_empty) g_main_context_invoke(nullptr, deliver_messages, &shell);
}

std::string string_at(JSCValue* array, guint index) {
    g_autoptr(JSCValue) item = jsc_value_object_get_property_at_index(array, index);
    if (!jsc_value_is_string(item)) return {};
    g_autofree char* chars = jsc_value_to_string(item);
    return chars;
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
    Shell& shell = *static_cast<Shell*>(data);
    if (!jsc_value_is_array(message)) return FALSE;
    auto call = bridge_call_from(shell.key, string_at(message, 0), string_at(message, 1), string_at(message, 3));
    if (!call) return FALSE;  // not the relay's: no answer at all
    const std::string document = string_at(message, 2);
    if (document.empty()) return FALSE;

    JSCContext* context = jsc_value_get_context(message);
    g_object_ref(context);
    webkit_script_message_reply_ref(reply);
    CommandCall command{std::move(call->name), std::move(call->args), {}, &shell.main};
    command.caller = caller_of(document);
    command.id = call->id;
    shell.callers.insert(command.caller);
    if (command_sends_messages(command.name)) {
        // Its messages and then its answer go to the document by the
        // message road, in order; the relay's own answer is empty.
        g_main_context_invoke(nullptr, deliver_answer, new PendingAnswer{context, reply, std::string()});
        command.reply = Reply([&shell, document, id = call->id](CommandResult result) {
            queue_message(shell, std::nullopt, Delivery{document, bridge_answer(id, result)});
        });
        command.messages = [&shell, document, id = call->id, number = ++shell.message_calls](nlohmann::json value) {
            queue_message(shell, number, Delivery{document, bridge_message(id, value)});
        };
    } else {
        // Answers may come from a worker thread; the web view is touched
        // only on the window thread.
        command.reply = Reply([context, reply, id = call->id](CommandResult result) {
            g_main_context_invoke(nullptr, deliver_answer, new PendingAnswer{context, reply, bridge_answer(id, result)});
        });
    }
    // The sending document decides, not the view's current address: while a
    // navigation commits, the view already names the next page and the old
    // document's scripts still run.
    const std::string page(bridge_sender_page(*call, shell.committed_origin));
    page_call(shell.runtime, kMainWindowLabel, page, std::move(command));
    return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    Shell& shell = *static_cast<Shell*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    shell.committed_origin = page_origin(uri ? uri : "").value_or("");
    // The documents before this one are gone, and with them what their
    // calls left running.
    for (const auto& caller : shell.callers) caller_ended(shell.runtime, caller);
    shell.callers.clear();
}

// Only "inline" shows: a Content-Disposition whose type cannot be read
// ("attachment filename=x", with no ';') counts as an attachment.
bool is_attachment(WebKitURIResponse* response) {
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    if (!headers || !soup_message_headers_get_one(headers, "Content-Disposition")) return false;
    g_autofree char* disposition = nullptr;
    const bool read = soup_message_headers_get_content_disposition(headers, &disposition, nullptr);
    return !read || !disposition || g_ascii_strcasecmp(disposition, "inline") != 0;
}

// Nothing in Kelv downloads through the web view, and WebKit would save any
// attachment of any page or frame in the user's folders without asking. What
// the view cannot show is ignored here, in the main frame and in frames.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
        if (!webkit_response_policy_decision_is_mime_type_supported(response_decision) || is_attachment(response)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;  // the default for everything else
}

gboolean on_download_destination(WebKitDownload* download, gchar*, gpointer) {
    webkit_download_cancel(download);
    return TRUE;
}

// A download can still start without a response decision (a link with a
// download attribute, a blob): cancelled before it is given a file.
void on_download_started(WebKitNetworkSession*, WebKitDownload* download, gpointer) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_download_destination), nullptr);
    webkit_download_cancel(download);
}

void serve_packaged_page(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const auto html = is_packaged_page(uri) && path && std::string_view(path) == kStartPagePath
                          ? start_page_html()
                          : std::nullopt;
    if (!html) {
        g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not packaged");
        webkit_uri_scheme_request_finish_error(request, error);
        return;
    }
    g_autoptr(GBytes) bytes = g_bytes_new(html->data(), html->size());
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(html->size()), "text/html");
}

WebKitWebView* create_web_view(Shell& shell) {
    g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
    const std::string page_script = bridge_page_script(kPackageVersion);
    const std::string relay_script = bridge_relay_script(shell.key);
    g_autoptr(WebKitUserScript) page = webkit_user_script_new(
        page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        nullptr, nullptr);
    g_autoptr(WebKitUserScript) relay =
        webkit_user_script_new_for_world(relay_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, relay);
    webkit_user_content_manager_add_script(content, page);
    const std::string message_signal = std::string("script-message-with-reply-received::") + kBridgeHandler;
    g_signal_connect(content, message_signal.c_str(), G_CALLBACK(on_bridge_message), &shell);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandler, kBridgeWorld);

    // The window offers no way back, so a page left behind (the start page,
    // once the service's page is up) is never kept for going back, with the
    // web process it would hold.
    g_autoptr(WebKitSettings) settings = webkit_settings_new();
    webkit_settings_set_enable_page_cache(settings, FALSE);
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "settings", settings, nullptr));
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &shell);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    if (WebKitNetworkSession* session = webkit_web_view_get_network_session(view))
        g_signal_connect(session, "download-started", G_CALLBACK(on_download_started), nullptr);
    return view;
}

void on_activate(GtkApplication* app, gpointer data) {
    Shell& shell = *static_cast<Shell*>(data);
    if (shell.main.window) {
        // A second start: bring the running window forward.
        gtk_window_unminimize(shell.main.window);
        gtk_widget_set_visible(GTK_WIDGET(shell.main.window), TRUE);
        gtk_window_present(shell.main.window);
        return;
    }
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, std::string(kPackagedScheme).c_str(), serve_packaged_page,
                                           nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                          std::string(kPackagedScheme).c_str());

    GtkWidget* window = gtk_application_window_new(app);
    shell.main.window = GTK_WINDOW(window);
    gtk_window_set_title(shell.main.window, std::string(kProductName).c_str());
    gtk_window_set_icon_name(shell.main.window, app_identifier().c_str());
    gtk_window_maximize(shell.main.window);
    if (saved_fullscreen()) gtk_window_fullscreen(shell.main.window);

    shell.main.view = create_web_view(shell);
    gtk_window_set_child(shell.main.window, GTK_WIDGET(shell.main.view));
    webkit_web_view_load_uri(shell.main.view, start_page_address().c_str());
    gtk_window_present(shell.main.window);
    // No self-update here: the system's package manager updates the package.
}

struct FullscreenWait {
    GtkWindow* window;
    bool on;
    std::move_only_function<void()> done;
    gulong handler = 0;
    guint timeout = 0;
};

void finish_wait(FullscreenWait* wait) {
    g_signal_handler_disconnect(wait->window, wait->handler);
    auto done = std::move(wait->done);
    delete wait;
    done();
}

void on_fullscreened(GObject*, GParamSpec*, gpointer data) {
    auto* wait = static_cast<FullscreenWait*>(data);
    if (static_cast<bool>(gtk_window_is_fullscreen(wait->window)) != wait->on) return;
    g_source_remove(wait->timeout);
    finish_wait(wait);
}

gboolean on_fullscreen_timeout(gpointer data) {
    finish_wait(static_cast<FullscreenWait*>(data));
    return G_SOURCE_REMOVE;
}

// Without a GPU (most virtual machines and remote sessions) OpenGL is Mesa's
// software rasteriser, llvmpipe. GTK 4.8 draws the window through it all the
// same, which costs the window's processes some 65 MB more than GTK's cairo
// renderer; later GTK releases pass llvmpipe over by themselves. So the
// display is told to use cairo then (the key GTK's own inspector sets),
// unless the user chose a renderer with GSK_RENDERER. Pages are not
// concerned: the web process draws them as before. Done once, in the
// instance that shows the window (GApplication's startup): a second start
// only hands over and needs no OpenGL.
void prefer_cairo_to_software_gl(GApplication*, gpointer) {
    GdkDisplay* display = gdk_display_get_default();
    if (g_getenv("GSK_RENDERER")) return;
    g_autoptr(GError) error = nullptr;
    g_autoptr(GdkGLContext) context = gdk_display_create_gl_context(display, &error);
    if (!context) return;  // no OpenGL at all: GTK falls back to cairo by itself
    bool software = false;
    if (gdk_gl_context_realize(context, &error)) {
        gdk_gl_context_make_current(context);
        const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        software = renderer && std::strstr(renderer, "llvmpipe");
        gdk_gl_context_clear_current();
    }
    if (software) g_object_set_data(G_OBJECT(display), "gsk-renderer", const_cast<char*>("cairo"));
}

}  // namespace
}  // namespace kelv::window

namespace kelv {

bool window_is_fullscreen(AppWindow& window) { return gtk_window_is_fullscreen(window.window); }

void window_request_fullscreen(AppWindow& window, bool on) {
    if (on)
        gtk_window_fullscreen(window.window);
    else
        gtk_window_unfullscreen(window.window);
}

void window_when_fullscreen(AppWindow& window, bool on, std::move_only_function<void()> done) {
    if (window_is_fullscreen(window) == on) return done();
    auto* wait = new window::FullscreenWait{window.window, on, std::move(done)};
    wait->handler = g_signal_connect(window.window, "notify::fullscreened", G_CALLBACK(window::on_fullscreened), wait);
    wait->timeout = g_timeout_add(window::kFullscreenSettleMs, window::on_fullscreen_timeout, wait);
}

}  // namespace kelv

namespace kelv::window {

int window_run(const char* program_name) {
    if (!gtk_init_check()) {
        const char* display = std::getenv("WAYLAND_DISPLAY") ? std::getenv("WAYLAND_DISPLAY") : std::getenv("DISPLAY");
        std::fprintf(stderr, "ошибка запуска Kelv: cannot open display %s\n", display ? display : "(none set)");
        return kStartupFailure;
    }
    auto shell = std::make_unique<Shell>();
    GtkApplication* app = gtk_application_new(app_identifier().c_str(), G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(app, "startup", G_CALLBACK(prefer_cairo_to_software_gl), nullptr);
    g_signal_connect(app, "activate", G_CALLBACK(on_activate), shell.get());
    // Only the program name: the command line is not read, and GApplication
    // would refuse options it does not know (--autostart).
    char* arguments[] = {const_cast<char*>(program_name), nullptr};
    const int status = g_application_run(G_APPLICATION(app), 1, arguments);
    g_object_unref(app);
    // Blocking workers may still be inside a printer's time-outs; the window
    // is closed, so end now instead of waiting for them.
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace kelv::window
