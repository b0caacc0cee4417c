#pragma once

// Threads an owner starts and must not outlive it. Each ends on its own; the ones
// seen finished are joined whenever another starts, and closing asks every one to
// stop (through its stop token) and joins it. Lock: the set's own, taken alone; the
// joins of close() run after it is released.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <system_error>
#include <vector>

#include "core/runtime/named_thread.hpp"

namespace vyn::audio {

class OwnedThreads {
  public:
    OwnedThreads() = default;
    OwnedThreads(const OwnedThreads&) = delete;
    OwnedThreads& operator=(const OwnedThreads&) = delete;
    ~OwnedThreads() { close(); }

    // False once closed, or when the thread cannot be created.
    bool start(std::string name, std::function<void(std::stop_token)> body) {
        std::vector<Owned> finished;
        const std::lock_guard lock(mutex_);
        if (closed_) return false;
        for (auto it = threads_.begin(); it != threads_.end();) {
            if (it->done->load()) {
                finished.push_back(std::move(*it));
                it = threads_.erase(it);
            } else {
                ++it;
            }
        }
        auto done = std::make_shared<std::atomic<bool>>(false);
        try {
            threads_.push_back(Owned{done, runtime::NamedThread(std::move(name), [body = std::move(body), done](
                                                                                      std::stop_token stop) {
                                         body(std::move(stop));
                                         done->store(true);
                                     })});
        } catch (const std::system_error&) {
            return false;
        }
        return true;  // the finished ones join as `finished` goes; they have returned already
    }

    void close() {
        std::vector<Owned> running;
        {
            const std::lock_guard lock(mutex_);
            closed_ = true;
            running.swap(threads_);
        }
        for (auto& owned : running) owned.thread.request_stop();
    }  // `running` joins here

  private:
    struct Owned {
        std::shared_ptr<std::atomic<bool>> done;
        runtime::NamedThread thread;
    };

    std::mutex mutex_;
    bool closed_ = false;         // under mutex_
    std::vector<Owned> threads_;  // under mutex_
};

}  // namespace vyn::audio
