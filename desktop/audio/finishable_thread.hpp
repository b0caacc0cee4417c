#pragma once

// A thread, named unless its name is empty, that can be asked whether it has finished, then joined, or left
// running on its own when it does not finish within a budget.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/runtime/named_thread.hpp"

namespace vyn::audio {

class FinishableThread {
  public:
    FinishableThread(std::string name, std::function<void()> body)
        : finished_(std::make_shared<std::atomic<bool>>(false)),
          thread_([name = std::move(name), body = std::move(body), finished = finished_] {
              if (!name.empty()) runtime::set_current_thread_name(name);
              body();
              finished->store(true);
          }) {}
    FinishableThread(FinishableThread&&) noexcept = default;
    FinishableThread& operator=(FinishableThread&&) noexcept = default;
    // A thread still running at destruction is left to end on its own.
    ~FinishableThread() {
        if (thread_.joinable()) thread_.detach();
    }

    bool finished() const { return finished_->load(); }

    // Looks every `poll` until the thread has finished (then joins it) or the budget
    // is spent (then leaves it running). True when joined.
    bool join_within(std::chrono::milliseconds budget, std::chrono::milliseconds poll) {
        const auto deadline = std::chrono::steady_clock::now() + budget;
        while (!finished()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                thread_.detach();
                return false;
            }
            std::this_thread::sleep_for(poll);
        }
        thread_.join();
        return true;
    }

  private:
    std::shared_ptr<std::atomic<bool>> finished_;
    std::thread thread_;
};

}  // namespace vyn::audio
