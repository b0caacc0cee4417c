#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vyn::desktop::platform {

// The one origin of the application's own pages (a secure custom scheme).
inline constexpr std::string_view kAppScheme = "vyn-app";
inline constexpr std::string_view kAppOrigin = "vyn-app://app";

// True when the page address is on the application's own origin.
bool is_app_page(std::string_view uri);

struct WindowSpec {
    std::string label;
    std::string page;  // path on the application's origin, e.g. "index.html"
    std::string url;   // any other address instead of the page (a meeting site)
    std::string title;
    int width = 0;
    int height = 0;
    bool visible = false;
    bool decorated = true;
    bool resizable = true;
};

enum class RunEvent { ready, exit_requested, exit };

// One call a page made through the bridge.
struct Invocation {
    std::string label;    // the invoking window
    bool own_page = false;  // the page is on the application's origin
    std::string name;
    std::string args_json;  // "{}" when the page gave none
};

// A JSON value, or the error text the page's promise rejects with.
using InvokeReply = std::expected<std::string, std::string>;
// May be called once, from any thread.
using ReplySender = std::function<void(InvokeReply)>;
using InvokeHandler = std::function<void(const Invocation&, ReplySender)>;

// Emits `softphone://…` events to the application's own views; any thread.
class EventEmitter {
  public:
    virtual ~EventEmitter() = default;
    virtual void emit(std::string_view event, std::string payload_json) = 0;
};

// The window shell: windows with their web views, the bridge, the event loop.
// WebKit and GTK are touched on the main thread only; emit() and post() may be called
// from any thread and are carried out on the main thread in call order.
class WindowShell : public EventEmitter {
  public:
    virtual std::expected<void, std::string> create_window(const WindowSpec& wanted) = 0;
    virtual bool show_window(std::string_view label) = 0;
    virtual void post(std::function<void()> work) = 0;
    virtual void set_invoke_handler(InvokeHandler handler) = 0;
    // Runs the loop: `ready` first, then events until an exit request (last window
    // closed, request_exit(), SIGTERM, SIGINT, SIGHUP) is let through. Returns the
    // exit code.
    virtual int run(std::function<void(RunEvent)> on_run_event) = 0;
    virtual void request_exit() = 0;
};

}  // namespace vyn::desktop::platform
