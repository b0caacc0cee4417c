#include "desktop/platform/shell/gtk/gtk_window_shell.hpp"

#include <gdk/gdk.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/runtime/main_thread.hpp"
#include "desktop/platform/shell/gtk/builtin_operations.hpp"
#include "desktop/platform/shell/gtk/quiet_web_context.hpp"
#include "desktop/platform/shell/gtk/quiet_web_engine.hpp"
#include "desktop/platform/known_folders/known_folders.hpp"
#include "desktop/platform/shell/command_count.hpp"
#include "desktop/platform/shell/invoke_messages.hpp"
#include "desktop/platform/shell/settled_cycle.hpp"
#include "desktop/platform/shell/shell_rules.hpp"
#include "desktop/platform/software_gl/software_gl.hpp"
#include "manifest/grant_table.hpp"

namespace vyn::desktop::platform {

namespace {

constexpr const char* kHandlerName = "vyn";

class GtkWindowShell;

struct View {
    GtkWindowShell* shell = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* web_view = nullptr;
    bool runs_test_script = false;
    // Made for one of the app's pages (not a remote site): it has the bridge, and shows
    // nothing but the app's origin.
    bool app_view = false;
    // The address of the document the view shows: the active URI moves to a requested
    // address before its load commits, while the old document still runs.
    std::string committed_uri;

    bool shows_app_page() const { return app_view && is_app_page(committed_uri); }
};

class GtkWindowShell final : public WindowShell {
  public:
    explicit GtkWindowShell(GtkShellConfig config) : config_(std::move(config)) {}
    ~GtkWindowShell() override;

    std::expected<void, std::string> init();

    std::expected<void, std::string> create_window(const WindowSpec& wanted) override;
    bool show_window(std::string_view label) override;
    void post(std::function<void()> work) override;
    void set_invoke_handler(InvokeHandler handler) override {
        runtime::assert_main_thread();
        invoke_handler_ = std::move(handler);
    }
    void emit(std::string_view event, std::string payload_json) override;
    int run(std::function<void(RunEvent)> on_run_event) override;
    void request_exit() override;

  private:
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer view);
    static gboolean on_permission(WebKitWebView* web_view, WebKitPermissionRequest* request, gpointer view);
    static gboolean on_decide_policy(WebKitWebView* web_view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer view);
    static GtkWidget* on_create(WebKitWebView* web_view, WebKitNavigationAction* action, gpointer view);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer view);
    static void on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer view);
    static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self);
    static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer self);
    static gboolean on_exit_signal(gpointer self);
    static gboolean drain_posted(gpointer self);

    void handle_message(View& view, JSCValue* value, WebKitScriptMessageReply* reply);
    void dispatch(View& view, bool own_page, const std::expected<InvokeCall, std::string>& read, ReplySender send);
    void run_builtin(View& view, const Invocation& call, ReplySender reply);
    void exit_requested();
    void emit_now(std::string_view event, const std::string& payload_json);
    void evaluate_in_app_pages(const std::string& script);

    GtkShellConfig config_;
    WebKitWebContext* context_ = nullptr;  // owned
    WebKitSettings* settings_ = nullptr;   // owned; shared by every view
    std::map<std::string, std::unique_ptr<View>, std::less<>> views_;
    InvokeHandler invoke_handler_;
    std::function<void(RunEvent)> on_run_event_;
    GMainLoop* loop_ = nullptr;
    GList* icons_ = nullptr;  // owned GdkPixbufs
    bool exiting_ = false;
    std::string user_script_prefix_;

    std::mutex posted_mutex_;
    std::deque<std::function<void()>> posted_;  // guarded by posted_mutex_
    bool drain_scheduled_ = false;              // guarded by posted_mutex_
};

GtkWindowShell::~GtkWindowShell() {
    if (config_.settled_cycle) config_.settled_cycle->on_unsettled({});
    auto views = std::move(views_);
    views_.clear();
    for (auto& [label, view] : views) {
        if (view->window) gtk_widget_destroy(view->window);
    }
    if (context_) g_object_unref(context_);
    if (settings_) g_object_unref(settings_);
    g_list_free_full(icons_, g_object_unref);
    if (loop_) g_main_loop_unref(loop_);
}

std::expected<void, std::string> GtkWindowShell::init() {
    runtime::mark_main_thread();
    // Storage and the HTTP cache may hold the service's authenticated answers. A folder
    // that cannot be made is WebKit's to report.
    (void)create_private_folder(config_.data_dir);
    (void)create_private_folder(config_.cache_dir);
    auto* data = webkit_website_data_manager_new("base-data-directory", config_.data_dir.c_str(),
                                                 "base-cache-directory", config_.cache_dir.c_str(), nullptr);
    context_ = web_context_measuring_memory_less_often(data);
    g_object_unref(data);
    if (!context_) return std::unexpected(std::string("the web context could not be created"));
    if (!config_.web_process_dir.empty())
        webkit_web_context_set_web_extensions_directory(context_, config_.web_process_dir.c_str());
    slow_allocator_scavenger();

    auto* security = webkit_web_context_get_security_manager(context_);
    const std::string scheme(kAppScheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    // Display-isolated, not local: both keep other origins from loading or navigating to
    // the app's pages, but WebKit treats a local origin's Blobs as unreadable (blob: URLs
    // do not play or draw, reading one fails), which broke voicemail playback and photos.
    webkit_security_manager_register_uri_scheme_as_display_isolated(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    webkit_web_context_register_uri_scheme(context_, scheme.c_str(), &GtkWindowShell::on_scheme_request, this,
                                           nullptr);
    g_signal_connect(context_, "download-started", G_CALLBACK(&GtkWindowShell::on_download_started), this);

    settings_ = webkit_settings_new();
    // Without a GPU, compositing runs through software GL: a call screen's redraws then kept
    // llvmpipe's threads busy, where drawing without compositing costs less.
    if (!render_node_present())
        webkit_settings_set_hardware_acceleration_policy(settings_, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    for (const auto png : config_.icon_pngs) {
        auto* loader = gdk_pixbuf_loader_new();
        if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
            icons_ = g_list_append(icons_, g_object_ref(gdk_pixbuf_loader_get_pixbuf(loader)));
        }
        g_object_unref(loader);
    }

    if (config_.settled_cycle) {
        config_.settled_cycle->on_unsettled([this] {
            post([this] { evaluate_in_app_pages("window.__vynHostForget && window.__vynHostForget();"); });
        });
    }

    loop_ = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGTERM, &GtkWindowShell::on_exit_signal, this);
    g_unix_signal_add(SIGINT, &GtkWindowShell::on_exit_signal, this);
    g_unix_signal_add(SIGHUP, &GtkWindowShell::on_exit_signal, this);
    return {};
}

void GtkWindowShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    auto& shell = *static_cast<GtkWindowShell*>(self);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const std::string_view uri_text = uri ? uri : "";
    if (!uri_text.starts_with(std::string(kAppOrigin) + "/") && uri_text != kAppOrigin) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown application host");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto served = manifest::serve_asset(*shell.config_.assets, path ? path : "/");
    if (!served) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto* bytes = g_bytes_new(served->body.data(), served->body.size());
    auto* stream = g_memory_input_stream_new_from_bytes(bytes);
    auto* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(served->body.size()));
    webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    // The bundle's module script is fetched in CORS mode; without this header WebKit
    // refuses it even from our own origin and the page stays blank.
    auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(kAppOrigin).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

std::expected<void, std::string> GtkWindowShell::create_window(const WindowSpec& wanted) {
    runtime::assert_main_thread();
    if (views_.contains(wanted.label)) return std::unexpected(fmt::format("a window labelled {} exists", wanted.label));
    auto view = std::make_unique<View>();
    view->shell = this;
    view->label = wanted.label;
    view->app_view = wanted.url.empty();

    auto* content = webkit_user_content_manager_new();
    // A remote site's view (a meeting) gets no bridge at all: nothing it posts reaches us.
    if (view->app_view) {
        const std::string label_json = nlohmann::json(wanted.label).dump();
        const std::string version_json = nlohmann::json(config_.version).dump();
        // The page shows the host's version (About sheet, footer, reports) from this seed.
        const std::string source = fmt::format("window.__VYN_HOST__ = {{ label: {}, version: {} }};\n{}",
                                               label_json, version_json, config_.bridge_script);
        const std::string allow = std::string(kAppOrigin) + "/*";
        const char* allow_list[] = {allow.c_str(), nullptr};
        auto* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
        g_signal_connect(content, "script-message-with-reply-received::vyn",
                         G_CALLBACK(&GtkWindowShell::on_message), view.get());
        webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
    }

    // Every window of our own page (toast, tray menu, strip) shares the main window's web
    // process: a process per window cost over 100 MB each. A remote page (a meeting) keeps a
    // process of its own.
    WebKitWebView* related = nullptr;
    if (wanted.url.empty() && wanted.label != manifest::kMainLabel) {
        if (const auto it = views_.find(manifest::kMainLabel); it != views_.end()) related = it->second->web_view;
    }
    auto* web_view = WEBKIT_WEB_VIEW(related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                            "user-content-manager", content, "settings", settings_,
                                                            nullptr)
                                             : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                                            "user-content-manager", content, "settings", settings_,
                                                            nullptr));
    g_object_unref(content);
    if (config_.mock_capture_devices) {
        webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(web_view), TRUE);
    }
    g_signal_connect(web_view, "permission-request", G_CALLBACK(&GtkWindowShell::on_permission), view.get());
    g_signal_connect(web_view, "load-changed", G_CALLBACK(&GtkWindowShell::on_load_changed), view.get());
    g_signal_connect(web_view, "decide-policy", G_CALLBACK(&GtkWindowShell::on_decide_policy), view.get());
    g_signal_connect(web_view, "create", G_CALLBACK(&GtkWindowShell::on_create), view.get());

    auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), wanted.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), wanted.width, wanted.height);
    gtk_widget_set_size_request(window, wanted.width, wanted.height);
    gtk_window_set_decorated(GTK_WINDOW(window), wanted.decorated);
    gtk_window_set_resizable(GTK_WINDOW(window), wanted.resizable);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_window_set_role(GTK_WINDOW(window), wanted.label.c_str());
    if (icons_) gtk_window_set_icon_list(GTK_WINDOW(window), icons_);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(web_view));
    g_signal_connect(window, "delete-event", G_CALLBACK(&GtkWindowShell::on_delete), this);
    g_signal_connect(window, "destroy", G_CALLBACK(&GtkWindowShell::on_destroy), view.get());
    view->window = window;
    view->web_view = web_view;
    view->runs_test_script = wanted.label == manifest::kMainLabel && config_.test_script.has_value();

    const std::string page = wanted.page.starts_with('/') ? wanted.page : "/" + wanted.page;
    const std::string uri = wanted.url.empty() ? std::string(kAppOrigin) + page : wanted.url;
    webkit_web_view_load_uri(web_view, uri.c_str());
    gtk_widget_show(GTK_WIDGET(web_view));
    if (wanted.visible) gtk_widget_show(window);
    views_.emplace(wanted.label, std::move(view));
    return {};
}

bool GtkWindowShell::show_window(std::string_view label) {
    runtime::assert_main_thread();
    const auto it = views_.find(label);
    if (it == views_.end()) return false;
    gtk_widget_show(it->second->window);
    gtk_window_present(GTK_WINDOW(it->second->window));
    return true;
}

void GtkWindowShell::post(std::function<void()> work) {
    bool schedule = false;
    {
        std::lock_guard lock(posted_mutex_);
        posted_.push_back(std::move(work));
        schedule = !std::exchange(drain_scheduled_, true);
    }
    // Always queued, never run inline, so posted work keeps its order on the main thread.
    if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, &GtkWindowShell::drain_posted, this, nullptr);
}

gboolean GtkWindowShell::drain_posted(gpointer self) {
    auto& shell = *static_cast<GtkWindowShell*>(self);
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(shell.posted_mutex_);
        batch.swap(shell.posted_);
        shell.drain_scheduled_ = false;
    }
    for (auto& work : batch) work();
    return G_SOURCE_REMOVE;
}

void GtkWindowShell::emit(std::string_view event, std::string payload_json) {
    post([this, event = std::string(event), payload = std::move(payload_json)] { emit_now(event, payload); });
}

void GtkWindowShell::emit_now(std::string_view event, const std::string& payload_json) {
    evaluate_in_app_pages(fmt::format("window.__vynHostEmit && window.__vynHostEmit({}, {});",
                                      nlohmann::json(event).dump(), payload_json.empty() ? "null" : payload_json));
}

void GtkWindowShell::evaluate_in_app_pages(const std::string& script) {
    for (auto& [label, view] : views_) {
        if (!view->shows_app_page()) continue;
        webkit_web_view_evaluate_javascript(view->web_view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                            nullptr);
    }
}

gboolean GtkWindowShell::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer view) {
    auto& v = *static_cast<View*>(view);
    v.shell->handle_message(v, value, reply);
    return TRUE;
}

void GtkWindowShell::handle_message(View& view, JSCValue* value, WebKitScriptMessageReply* reply) {
    webkit_script_message_reply_ref(reply);
    auto* js_context = jsc_value_get_context(value);
    g_object_ref(js_context);

    char* json_text = jsc_value_to_json(value, 0);
    const auto message = parse_invoke_message(json_text ? json_text : "null");
    g_free(json_text);

    const auto all = [&](bool (*test)(std::string_view)) {
        return std::ranges::all_of(message.calls, [test](const auto& c) { return c && test(c->name); });
    };
    const bool own_page = view.shows_app_page();
    std::shared_ptr<SettledCycle> settled = config_.settled_cycle;
    const bool command = starts_a_command(message, view.label, own_page);
    std::optional<SettledCycle::Token> token;
    if (settled && message.batch && all(&is_cycle_command)) token = settled->settled_now();
    if (settled && command) settled->command_started();

    // The reply goes back on the main thread, in the order replies are sent.
    auto answer = [this, reply, js_context, settled, command, token](std::string json) {
        post([reply, js_context, settled, command, token, json = std::move(json)]() mutable {
            if (token && settled->keep(*token)) json = settled_batch_reply(json);
            auto* result = jsc_value_new_from_json(js_context, json.c_str());
            if (result) {
                webkit_script_message_reply_return_value(reply, result);
                g_object_unref(result);
            } else {
                // The page's call fails instead of the host.
                std::fprintf(stderr, "desktop: reply not delivered: not JSON\n");
                webkit_script_message_reply_return_error_message(reply, "reply not delivered");
            }
            g_object_unref(js_context);
            webkit_script_message_reply_unref(reply);
            if (settled && command) settled->command_finished();
        });
    };
    if (settled && !message.batch && message.calls.front() && is_status_read(message.calls.front()->name) &&
        manifest::decide_invocation(message.calls.front()->name, view.label, own_page) == manifest::InvokeRoute::app_command) {
        // Held since the last cycle: no wait for the engine, whose lock the inbound poll holds.
        if (auto held = settled->held_status_reply()) {
            answer(std::move(*held));
            return;
        }
    }
    if (!message.batch) {
        dispatch(view, own_page, message.calls.front(),
                 [answer](InvokeReply outcome) { answer(reply_envelope(outcome)); });
        return;
    }
    // Dispatched in order, so serial commands keep the batch's order on their lane.
    const auto batch = BatchReply::make(message.calls.size(), answer);
    for (std::size_t i = 0; i < message.calls.size(); ++i) dispatch(view, own_page, message.calls[i], batch->sender(i));
}

void GtkWindowShell::dispatch(View& view, bool own_page, const std::expected<InvokeCall, std::string>& read,
                              ReplySender send) {
    if (!read) {
        send(std::unexpected(read.error()));
        return;
    }
    Invocation call;
    call.label = view.label;
    call.own_page = own_page;
    call.name = read->name;
    call.args_json = read->args_json;

    switch (manifest::decide_invocation(call.name, call.label, call.own_page)) {
        case manifest::InvokeRoute::refused:
            send(std::unexpected(manifest::not_allowed_text(call.name)));
            return;
        case manifest::InvokeRoute::not_found:
            send(std::unexpected(manifest::not_found_text(call.name)));
            return;
        case manifest::InvokeRoute::builtin:
            run_builtin(view, call, std::move(send));
            return;
        case manifest::InvokeRoute::app_command:
            if (!invoke_handler_) {
                send(std::unexpected(manifest::not_found_text(call.name)));
                return;
            }
            invoke_handler_(call, std::move(send));
            return;
    }
}

void GtkWindowShell::run_builtin(View& view, const Invocation& call, ReplySender reply) {
    BuiltinContext context{
        .version = config_.version,
        .emit = [this](std::string_view event, std::string payload) { emit(event, std::move(payload)); },
        .notify = config_.notify,
        .start_dragging =
            [window = view.window] {
                auto* display = gtk_widget_get_display(window);
                auto* seat = gdk_display_get_default_seat(display);
                auto* pointer = gdk_seat_get_pointer(seat);
                gint x = 0;
                gint y = 0;
                gdk_device_get_position(pointer, nullptr, &x, &y);
                gtk_window_begin_move_drag(GTK_WINDOW(window), 1, x, y, GDK_CURRENT_TIME);
            },
    };
    reply(run_builtin_operation(context, call.name, call.args_json));
}

gboolean GtkWindowShell::on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer view) {
    const auto& v = *static_cast<View*>(view);
    const auto& shell = *v.shell;
    if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
    // A page that may use the microphone or the camera must not record the screen.
    const bool display = webkit_user_media_permission_is_for_display_device(WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request));
    const std::string& uri = v.committed_uri;
    if (!display && !uri.empty() && shell.config_.media_allowed && shell.config_.media_allowed(uri)) {
        webkit_permission_request_allow(request);
    } else {
        webkit_permission_request_deny(request);
    }
    return TRUE;
}

// An app page's link to an outside address goes to the desktop's default handler by the
// open-URL rule; a remote page's hands over nothing.
void open_outside_target(const View& view, const char* target) {
    if (!target || !view.shows_app_page() || !is_openable_url(target)) return;
    if (auto opened = open_outside_url(target); !opened) {
        std::fprintf(stderr, "desktop: could not open %s: %s\n", target, opened.error().c_str());
    }
}

const char* target_of(WebKitNavigationAction* action) {
    return webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
}

// A document of the app's origin, or a file it made itself (a download's blob).
bool stays_in_app(std::string_view target) {
    constexpr std::string_view kBlob = "blob:";
    if (target.starts_with(kBlob)) target.remove_prefix(kBlob.size());
    return is_app_page(target);
}

// No page gets a second window: a link or form aimed at a new window (one the page
// script did not take) and window.open both end here. An app view shows only the app: a
// navigation elsewhere (a link without a target, a dropped link or file, a script's
// location) is refused, and only a link the user followed goes to the default handler.
gboolean GtkWindowShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer view) {
    const auto& v = *static_cast<View*>(view);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        return FALSE;
    }
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* target = target_of(action);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        if (!v.app_view || (target && stays_in_app(target))) return FALSE;
        if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
            open_outside_target(v, target);
        }
    } else {
        open_outside_target(v, target);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

GtkWidget* GtkWindowShell::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer view) {
    open_outside_target(*static_cast<View*>(view), target_of(action));
    return nullptr;
}

void GtkWindowShell::on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer view) {
    auto& v = *static_cast<View*>(view);
    if (event == WEBKIT_LOAD_COMMITTED) {
        const char* uri = webkit_web_view_get_uri(web_view);
        v.committed_uri = uri ? uri : "";
    }
    if (event != WEBKIT_LOAD_FINISHED || !v.runs_test_script) return;
    webkit_web_view_evaluate_javascript(web_view, v.shell->config_.test_script->c_str(), -1, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void GtkWindowShell::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(&GtkWindowShell::on_decide_destination), self);
}

gboolean GtkWindowShell::on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer self) {
    auto& shell = *static_cast<GtkWindowShell*>(self);
    const std::string folder = shell.config_.download_dir ? shell.config_.download_dir() : std::string{};
    const auto name = plain_download_name(suggested ? suggested : "");
    if (folder.empty() || !name) {
        webkit_download_cancel(download);
        return TRUE;
    }
    const auto target = std::filesystem::path(folder) / *name;
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, target.c_str());
    return TRUE;
}

gboolean GtkWindowShell::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<GtkWindowShell*>(self)->exit_requested();
    return TRUE;
}

// A window destroyed elsewhere (a meeting window closed, say) leaves the shell's views,
// so its label can be used again and no event goes to a view that is gone.
void GtkWindowShell::on_destroy(GtkWidget*, gpointer view) {
    auto& v = *static_cast<View*>(view);
    g_signal_handlers_disconnect_by_data(v.web_view, &v);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(v.web_view), &v);
    auto& views = v.shell->views_;
    if (const auto it = views.find(v.label); it != views.end() && it->second.get() == &v) views.erase(it);
}

gboolean GtkWindowShell::on_exit_signal(gpointer self) {
    static_cast<GtkWindowShell*>(self)->exit_requested();
    return G_SOURCE_CONTINUE;
}

void GtkWindowShell::request_exit() {
    post([this] { exit_requested(); });
}

void GtkWindowShell::exit_requested() {
    if (exiting_) return;
    exiting_ = true;
    if (on_run_event_) on_run_event_(RunEvent::exit_requested);
    g_main_loop_quit(loop_);
}

int GtkWindowShell::run(std::function<void(RunEvent)> on_run_event) {
    runtime::assert_main_thread();
    on_run_event_ = std::move(on_run_event);
    post([this] {
        if (on_run_event_) on_run_event_(RunEvent::ready);
    });
    g_main_loop_run(loop_);
    if (on_run_event_) on_run_event_(RunEvent::exit);
    return 0;
}

}  // namespace

std::expected<std::unique_ptr<WindowShell>, std::string> make_gtk_window_shell(GtkShellConfig config) {
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = g_getenv("DISPLAY");
        return std::unexpected(
            fmt::format("failed to initialize gtk: cannot open display {}", display ? display : "(none)"));
    }
    auto shell = std::make_unique<GtkWindowShell>(std::move(config));
    if (auto ok = shell->init(); !ok) return std::unexpected(ok.error());
    return shell;
}

}  // namespace vyn::desktop::platform
