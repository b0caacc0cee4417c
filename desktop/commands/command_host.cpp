/*
 * Stops the serial lane first, then the stage workers, then the blocking pool, both on request and
 * on destruction.
 */
#include "desktop/commands/command_host.hpp"

namespace vyn::desktop::commands {

CommandHost::CommandHost(CommandWiring wiring, std::size_t stage_threads)
    : wiring_(std::move(wiring)), stages_(stage_threads, "softphone-cmd") {}

CommandHost::~CommandHost() { shutdown(); }

void CommandHost::shutdown() {
    serial_.shutdown();
    stages_.shutdown();
    pool_.shutdown();
}

}  // namespace vyn::desktop::commands
