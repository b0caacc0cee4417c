#include <thread>

#include "desktop/integration/desktop_host.hpp"

namespace vyn::desktop::integration {

void ThreadDelayedRunner::run_after(std::chrono::milliseconds delay, std::function<void()> work) {
    // Never joined: the work is short and touches only shared, lock-guarded state.
    std::thread([delay, work = std::move(work)] {
        std::this_thread::sleep_for(delay);
        work();
    }).detach();
}

}  // namespace vyn::desktop::integration
