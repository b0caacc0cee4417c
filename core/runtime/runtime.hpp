#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/clock.hpp"
#include "core/runtime/named_thread.hpp"

namespace vyn::runtime {

// One io_context run by `threads` named workers ("<name>-0", "<name>-1", ...).
// Registered for ManualClock wake-ups. The destructor stops the context and joins
// the workers; handlers still queued are destroyed with the context.
class Runtime {
  public:
    explicit Runtime(std::size_t threads = 2, std::string name = "softphone-rt");
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context& context() noexcept { return context_; }
    asio::any_io_executor executor() noexcept { return context_.get_executor(); }

    // Stops the context and joins the workers. Idempotent; not from a worker.
    void shutdown();

    // True on a worker thread of any Runtime.
    static bool in_worker_thread() noexcept;

  private:
    asio::io_context context_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    ClockWakeRegistration wake_;
    std::vector<NamedThread> workers_;
};

}  // namespace vyn::runtime
