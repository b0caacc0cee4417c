#include "desktop/commands/desktop_commands.hpp"

#include "desktop/host_state/notify_labels.hpp"
#include "desktop/commands/invoke_handler.hpp"
#include "desktop/integration/call_notification.hpp"
#include "desktop/platform/notifications/desktop_notifier.hpp"
#include "desktop/update/update_state.hpp"
#include "desktop/commands/engine_calls.hpp"

namespace vyn::desktop::commands {
namespace {

// The notifier start-up makes beside the notification bus.
std::shared_ptr<platform::DesktopNotifier> notifier(const CommandEnv& env) {
    return env.host ? env.host->notifier : nullptr;
}

}  // namespace

Reply set_notification_labels(const CommandEnv&, NotifyLabelsArgs& args) {
    store_notify_labels(std::move(args.labels));
    return null_reply();
}

Reply set_call_busy(const CommandEnv& env, BusyArgs& args) {
    update::set_call_busy_flag(*env.host, args.busy);
    return null_reply();
}

Reply desktop_notify_incoming_call(const CommandEnv& env, CallToastArgs& args) {
    auto shown = notifier(env);
    if (!shown) return std::unexpected(state_not_managed_text(env.name, "notifier"));
    const bool actions =
        integration::show_call_toast(*shown, args.call_id, args.title, args.body, args.answer_label, args.decline_label);
    return nlohmann::ordered_json{{"actions", actions}};
}

Reply softphone_desktop_notify_incoming(const CommandEnv& env, NotifyIncomingArgs& args) {
    auto shown = notifier(env);
    if (!shown) return std::unexpected(state_not_managed_text(env.name, "notifier"));
    return text_reply(integration::softphone_desktop_notify_incoming(*shown, args.call_id, args.remote, args.display_name));
}

}  // namespace vyn::desktop::commands
