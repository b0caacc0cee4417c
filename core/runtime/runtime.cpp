#include "core/runtime/runtime.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <exception>

namespace vyn::runtime {
namespace {
thread_local bool is_worker = false;
}

Runtime::Runtime(std::size_t threads, std::string name)
    // One worker lets Asio queue what its own thread posts without taking the lock.
    : context_(threads <= 1 ? 1 : ASIO_CONCURRENCY_HINT_DEFAULT),
      work_(asio::make_work_guard(context_)),
      wake_(context_) {
    if (threads == 0) threads = 1;
    workers_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        workers_.emplace_back(fmt::format("{}-{}", name, i), [this] {
            is_worker = true;
            for (;;) {
                try {
                    context_.run();
                    return;
                } catch (const std::exception& e) {
                    // A handler outside any task threw; keep the worker serving the others.
                    fmt::print(stderr, "runtime handler failed: {}\n", e.what());
                }
            }
        });
    }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
    work_.reset();
    context_.stop();
    for (auto& worker : workers_) {
        if (worker.joinable()) worker.join();
    }
    workers_.clear();
}

bool Runtime::in_worker_thread() noexcept { return is_worker; }

}  // namespace vyn::runtime
