#include "desktop/commands/desktop_commands.hpp"

#include "desktop/app/notify_labels.hpp"
#include "desktop/update/update_state.hpp"
#include "desktop/commands/engine_calls.hpp"

namespace vyn::desktop::commands {

Reply set_notification_labels(const CommandEnv&, NotifyLabelsArgs& args) {
    store_notify_labels(std::move(args.labels));
    return null_reply();
}

Reply set_call_busy(const CommandEnv& env, BusyArgs& args) {
    update::set_call_busy_flag(*env.app, args.busy);
    return null_reply();
}

}  // namespace vyn::desktop::commands
