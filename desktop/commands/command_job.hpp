#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "desktop/commands/invocation.hpp"

namespace vyn::desktop::commands {

// One command's work as a task of the serial thread or the blocking pool: runs the
// body once and answers with its reply, or with the failed-task text when it ends by
// an exception. A job destroyed before it ran answers "task N was cancelled".
class CommandJob {
  public:
    CommandJob(std::uint64_t task, Responder responder, std::function<Reply()> body);
    CommandJob(CommandJob&& other) noexcept;
    CommandJob& operator=(CommandJob&& other) noexcept;
    CommandJob(const CommandJob&) = delete;
    CommandJob& operator=(const CommandJob&) = delete;
    ~CommandJob();

    // Runs the body once and answers with its reply.
    void run();
    // Answers without running the body (a refused argument).
    void answer_now(Reply reply);
    void set_body(std::function<Reply()> body) { body_ = std::move(body); }

    std::uint64_t task() const { return task_; }

  private:
    std::uint64_t task_ = 0;
    std::optional<Responder> responder_;
    std::function<Reply()> body_;
};

// Runs `body`, turning an exception into the task's failed text.
Reply run_guarded(std::uint64_t task, const std::function<Reply()>& body);

}  // namespace vyn::desktop::commands
