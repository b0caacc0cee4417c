#pragma once

#include <memory>

#include "core/runtime/runtime.hpp"
#include "desktop/commands/blocking_pool.hpp"
#include "desktop/commands/command_wiring.hpp"
#include "desktop/commands/serial_lane.hpp"

namespace vyn::desktop::commands {

// The command layer's threads and bodies, a part of the Host: the
// serial "softphone-commands" thread, the command runtime whose workers run the
// asynchronous stages, and the blocking pool that runs asynchronous bodies.
class CommandHost {
  public:
    explicit CommandHost(CommandWiring wiring, std::size_t stage_threads = 2);
    ~CommandHost();
    CommandHost(const CommandHost&) = delete;
    CommandHost& operator=(const CommandHost&) = delete;

    const CommandWiring& wiring() const { return wiring_; }
    SerialLane& serial() { return serial_; }
    runtime::Runtime& stages() { return stages_; }
    BlockingPool& pool() { return pool_; }

    // Cancels what has not run yet and joins every thread of the layer.
    void shutdown();

  private:
    CommandWiring wiring_;
    runtime::Runtime stages_;
    BlockingPool pool_;
    SerialLane serial_;
};


}  // namespace vyn::desktop::commands
