#include "desktop/commands/command_host.hpp"

#include <mutex>

#include "desktop/commands/production_wiring.hpp"

namespace vyn::desktop::commands {

CommandHost::CommandHost(CommandWiring wiring, std::size_t stage_threads)
    : wiring_(std::move(wiring)), stages_(stage_threads, "softphone-cmd") {}

CommandHost::~CommandHost() { shutdown(); }

void CommandHost::shutdown() {
    serial_.shutdown();
    stages_.shutdown();
    pool_.shutdown();
}

CommandHost& command_host(AppHandle& app) {
    if (auto host = app.try_state<CommandHost>()) return *host;
    static std::mutex creation;
    std::lock_guard lock(creation);
    if (auto host = app.try_state<CommandHost>()) return *host;
    app.manage(std::make_shared<CommandHost>(production_wiring()));
    return *app.try_state<CommandHost>();
}

}  // namespace vyn::desktop::commands
