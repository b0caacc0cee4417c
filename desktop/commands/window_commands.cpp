/*
 * Runs the window, toast, tray, notification and meeting commands against the integration layer.
 * Bodies that need the desktop go through with_runtime, which answers with an error text when no
 * desktop host is set; the text scale, the tray menu text and notifications do without it.
 * Restoring the main window and opening the toast are also posted to the main thread while the
 * calling thread waits; the other bodies make their calls on the thread that invoked them.
 */
#include "desktop/commands/window_commands.hpp"

#include <future>

#include "desktop/commands/engine_calls.hpp"
#include "desktop/commands/invoke_handler.hpp"
#include "desktop/integration/call_notification.hpp"
#include "desktop/integration/desktop_files.hpp"
#include "desktop/integration/desktop_prefs.hpp"
#include "desktop/integration/main_window.hpp"
#include "desktop/integration/meeting_window.hpp"
#include "desktop/integration/toast_window.hpp"
#include "desktop/integration/tray.hpp"
#include "manifest/app_identity.hpp"
#include "desktop/integration/scale_commands.hpp"
#include "desktop/integration/tray_menu.hpp"
#include "desktop/integration/window_surface.hpp"
#include "desktop/platform/notifications/desktop_notifier.hpp"
#include "desktop/platform/text_scale/gsettings_text_scale.hpp"
#include "desktop/update/update_state.hpp"

namespace vyn::desktop::commands {
namespace {

using integration::DesktopHost;

// What the window bodies work on: the desktop host that desktop set-up made, and the
// meeting origins.
struct Desktop {
    // Both are borrowed for the length of one command; a Desktop must not be kept after its body
    // returns.
    DesktopHost& host;
    const Host& parts;
    // Makes a new ToastWindow at each call, so nothing stored in that object carries over from one
    // command to the next.
    integration::ToastWindow toast() { return integration::ToastWindow(host, std::string(manifest::kProductName)); }
    // Checked only when a body asks for it, so commands that don't deal with meetings work without
    // a MeetingState.
    integration::MeetingState& meetings() { return required(parts.meetings, "MeetingState"); }
};

// Runs a body that needs the desktop host; its reply, or the command layer's text for
// a state nobody registered.
template <class F>
Reply with_runtime(const CommandEnv& env, F&& body) {
    // Loaded once into a local, so the null test and the body see the same host even if the slot
    // changes in between.
    auto host = env.host ? env.host->desktop_host.load() : nullptr;
    if (!host) return std::unexpected(state_not_managed_text(env.name, "desktop"));
    Desktop desktop{*host, *env.host};
    // The Desktop lives in this frame, and the body gets it by reference; anything the body hands
    // to another thread must be done with it before the body returns.
    return body(desktop);
}

// Asynchronous commands run on a worker; the window work goes to the main thread and
// the worker waits for its answer.
template <class F>
Reply on_main_thread(Desktop& desktop, F&& work) {
    // A promise can't be copied, so this frame and the posted closure share one through a pointer.
    auto promise = std::make_shared<std::promise<Reply>>();
    auto answer = promise->get_future();
    const bool handed = desktop.host.loop.post_to_main([promise, work = std::forward<F>(work)]() mutable {
        promise->set_value(work());
    });
    // Refused work will never run, so waiting on the future here would block for good.
    if (!handed) return std::unexpected(std::string("the event loop has ended"));
    try {
        return answer.get();
    } catch (const std::future_error&) {
        // The loop ended with the work still queued and dropped it.
        return std::unexpected(std::string("the event loop has ended"));
    }
}

// For integration calls that answer with JSON text; the key order of the text is kept, and text
// that isn't valid JSON throws a parse error.
Reply parsed_json(const std::string& text) { return nlohmann::ordered_json::parse(text); }

}  // namespace

Reply window_control(const CommandEnv& env, ActionArgs& args) {
    return with_runtime(env, [&](Desktop& d) {
        return null_or_error(integration::window_control(d.host, env.window, args.action));
    });
}

// Gets the host alone, without the calling window that window_control and set_always_on_top pass
// on.
Reply set_window_surface(const CommandEnv& env, WindowSurfaceArgs& args) {
    return with_runtime(env, [&](Desktop& d) {
        return null_or_error(integration::set_window_surface(d.host, args.mode, args.text_scale, args.on_top));
    });
}

Reply set_always_on_top(const CommandEnv& env, EnabledArgs& args) {
    return with_runtime(env, [&](Desktop& d) {
        return null_or_error(integration::set_always_on_top(d.host, env.window, args.enabled));
    });
}

// Reads the scale from the desktop settings without with_runtime, so it answers even when no
// desktop host is set.
Reply get_text_scale(const CommandEnv&, NoArgs&) {
    return nlohmann::ordered_json(integration::get_text_scale(platform::GsettingsTextScale{}));
}

Reply get_display_scale(const CommandEnv& env, NoArgs&) {
    return with_runtime(env, [&](Desktop& d) -> Reply {
        return nlohmann::ordered_json(integration::get_display_scale(d.host, env.window));
    });
}

Reply get_desktop_prefs(const CommandEnv& env, NoArgs&) {
    return with_runtime(env, [&](Desktop& d) {
        // The reply is built from a copy of the prefs, not from the shared ones.
        return parsed_json(integration::desktop_prefs_reply(integration::copy_of(d.host.state.prefs)));
    });
}

Reply set_desktop_pref(const CommandEnv& env, CloseToTrayArgs& args) {
    return with_runtime(env, [&](Desktop& d) {
        // The guard is a temporary that ends with this statement, so the prefs are unlocked again
        // before save_desktop_prefs is given the state. Keeping it in a variable would hold the
        // lock across the save.
        integration::lock_ignoring_poison(d.host.state.prefs)->close_to_tray = args.close_to_tray;
        integration::save_desktop_prefs(d.host.state);
        return null_reply();
    });
}

Reply restore_main_window(const CommandEnv& env, NoArgs&) {
    return with_runtime(env, [&](Desktop& d) {
        // The closure may refer to d because this frame stays blocked in on_main_thread until the
        // work has given its answer.
        return on_main_thread(d, [&d] { return null_or_error(integration::show_main_window(d.host)); });
    });
}

Reply open_incoming_toast(const CommandEnv& env, OptionalHeightArgs& args) {
    return with_runtime(env, [&](Desktop& d) {
        // Copied out so that the closure carries its own height instead of a reference into args.
        const auto height = args.height;
        return on_main_thread(d, [&d, height]() -> Reply {
            // The text scale is read afresh at each open, so a change made since the last toast
            // takes effect. The resize does the same.
            auto opened = d.toast().open(height, integration::get_text_scale(platform::GsettingsTextScale{}));
            if (!opened) return std::unexpected(opened.error());
            return parsed_json(*opened);
        });
    });
}

// Replies null once the resize call returns; no result of it is checked.
Reply resize_incoming_toast(const CommandEnv& env, HeightArgs& args) {
    return with_runtime(env, [&](Desktop& d) {
        d.toast().resize(args.height, integration::get_text_scale(platform::GsettingsTextScale{}));
        return null_reply();
    });
}

Reply close_incoming_toast(const CommandEnv& env, NoArgs&) {
    return with_runtime(env, [&](Desktop& d) { return null_or_error(d.toast().close()); });
}

Reply set_tray_status(const CommandEnv& env, TrayStatusArgs& args) {
    return with_runtime(env, [&](Desktop& d) {
        // The callback carries the busy state from the tray status to the update state's call-busy
        // flag. It captures env by reference, so set_tray_status may call it only before
        // returning.
        return null_or_error(integration::set_tray_status(
            d.host, args.labels, [&](bool busy) { update::set_call_busy_flag(*env.host, busy); }));
    });
}

Reply get_tray_menu_state(const CommandEnv& env, NoArgs&) {
    return with_runtime(env, [&](Desktop& d) { return parsed_json(integration::get_tray_menu_state(d.host)); });
}

Reply tray_menu_ready(const CommandEnv& env, HeightArgs& args) {
    return with_runtime(env, [&](Desktop& d) {
        return null_or_error(integration::tray_menu_ready(d.host, args.height));
    });
}

// Replies null whatever the id, as the action gives no result to pass on.
Reply tray_menu_action(const CommandEnv& env, IdArgs& args) {
    return with_runtime(env, [&](Desktop& d) {
        integration::tray_menu_action(d.host, args.id);
        return null_reply();
    });
}

Reply tray_menu_close(const CommandEnv& env, NoArgs&) {
    return with_runtime(env, [&](Desktop& d) {
        integration::tray_menu_close(d.host);
        return null_reply();
    });
}

// Worked out from the arguments alone, with no host involved.
Reply softphone_tray_menu(const CommandEnv&, TrayMenuArgs& args) {
    return text_reply(integration::softphone_tray_menu(args.registered, args.active_calls, args.unread_vm));
}

Reply desktop_notify(const CommandEnv& env, DesktopNotifyArgs& args) {
    // The notifier is a part of the Host in its own right, so notifications work without a desktop
    // host. When it is missing, the error has the same wording as with_runtime's but names the
    // notifier.
    auto notifier = env.host ? env.host->notifier : nullptr;
    if (!notifier) return std::unexpected(state_not_managed_text(env.name, "notifier"));
    return null_or_error(integration::desktop_notify(*notifier, args.title, args.body));
}

Reply set_meeting_origins(const CommandEnv& env, MeetingOriginsArgs& args) {
    return with_runtime(env, [&](Desktop& d) {
        // Opening a meeting window is given this same MeetingState, so origins set here are in
        // place for later open_meeting_window calls.
        integration::set_meeting_origins(d.meetings(), args.origins);
        return null_reply();
    });
}

Reply open_meeting_window(const CommandEnv& env, MeetingWindowArgs& args) {
    return with_runtime(env, [&](Desktop& d) {
        // The shell's permission handler already decides every view by its page's origin.
        return null_or_error(
            integration::open_meeting_window(d.host, d.meetings(), args.url, args.title, [](std::string_view) {}));
    });
}

// Needs the desktop host but not the MeetingState, unlike the other two meeting commands.
Reply close_meeting_window(const CommandEnv& env, NoArgs&) {
    return with_runtime(env, [&](Desktop& d) {
        integration::close_meeting_window(d.host);
        return null_reply();
    });
}

}  // namespace vyn::desktop::commands
