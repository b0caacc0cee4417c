/*
 * Declares the command bodies that act on the desktop's windows, toast, tray, notifications and
 * meeting window. Each takes the invocation's environment and its parsed arguments and returns a
 * reply or an error text. Most need the desktop host to be set and fail with a text naming the
 * command when it isn't.
 */
#pragma once

#include "desktop/commands/command_args.hpp"
#include "desktop/commands/command_wiring.hpp"

namespace vyn::desktop::commands {

// Desktop window, toast, tray-menu, notice and meeting commands over the Host's
// desktop host; the window ones act on the calling window where they say so.
Reply window_control(const CommandEnv& env, ActionArgs& args);
Reply set_window_surface(const CommandEnv& env, WindowSurfaceArgs& args);
Reply set_always_on_top(const CommandEnv& env, EnabledArgs& args);
// Answers without a desktop host.
Reply get_text_scale(const CommandEnv& env, NoArgs& args);
Reply get_display_scale(const CommandEnv& env, NoArgs& args);
Reply get_desktop_prefs(const CommandEnv& env, NoArgs& args);
Reply set_desktop_pref(const CommandEnv& env, CloseToTrayArgs& args);
// Waits for the main thread to do the work, so call it from a worker; open_incoming_toast does the
// same.
Reply restore_main_window(const CommandEnv& env, NoArgs& args);
Reply open_incoming_toast(const CommandEnv& env, OptionalHeightArgs& args);
Reply resize_incoming_toast(const CommandEnv& env, HeightArgs& args);
Reply close_incoming_toast(const CommandEnv& env, NoArgs& args);
Reply set_tray_status(const CommandEnv& env, TrayStatusArgs& args);
Reply get_tray_menu_state(const CommandEnv& env, NoArgs& args);
Reply tray_menu_ready(const CommandEnv& env, HeightArgs& args);
Reply tray_menu_action(const CommandEnv& env, IdArgs& args);
Reply tray_menu_close(const CommandEnv& env, NoArgs& args);
Reply softphone_tray_menu(const CommandEnv& env, TrayMenuArgs& args);
// Needs the Host's notifier instead of the desktop host.
Reply desktop_notify(const CommandEnv& env, DesktopNotifyArgs& args);
Reply set_meeting_origins(const CommandEnv& env, MeetingOriginsArgs& args);
Reply open_meeting_window(const CommandEnv& env, MeetingWindowArgs& args);
Reply close_meeting_window(const CommandEnv& env, NoArgs& args);

}  // namespace vyn::desktop::commands
