#pragma once

#include "desktop/commands/command_args.hpp"
#include "desktop/commands/command_wiring.hpp"

namespace vyn::desktop::commands {

// Inline desktop and update commands that need no engine.
Reply set_notification_labels(const CommandEnv& env, NotifyLabelsArgs& args);
Reply set_call_busy(const CommandEnv& env, BusyArgs& args);
// The ringing-call notification with Answer and Decline: true when it went out with
// its buttons, false when the plain notice stood in.
Reply desktop_notify_incoming_call(const CommandEnv& env, CallToastArgs& args);
// A plain "Incoming call" notice; the reply is the notification record's JSON text.
Reply softphone_desktop_notify_incoming(const CommandEnv& env, NotifyIncomingArgs& args);

}  // namespace vyn::desktop::commands
