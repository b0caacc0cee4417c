/*
 * Runs a command body and turns its outcome into one reply. The optional responder marks a job as
 * unanswered: run and answer_now take it out, and the destructor or an overwriting move answers a
 * leftover one as cancelled.
 */
#include "desktop/commands/command_job.hpp"

#include <exception>
#include <utility>

#include "desktop/commands/task_texts.hpp"

namespace vyn::desktop::commands {

Reply run_guarded(std::uint64_t task, const std::function<Reply()>& body) {
    try {
        return body();
    } catch (...) {
        return std::unexpected(task_failed_text(task, std::current_exception()));
    }
}

CommandJob::CommandJob(std::uint64_t task, Responder responder, std::function<Reply()> body)
    : task_(task), responder_(std::move(responder)), body_(std::move(body)) {
    responder_->set_task_number(task_);
}

// Moving an optional leaves the source engaged, so exchange empties it; otherwise the moved-from
// job's destructor would answer too.
CommandJob::CommandJob(CommandJob&& other) noexcept
    : task_(other.task_), responder_(std::exchange(other.responder_, std::nullopt)), body_(std::move(other.body_)) {}

CommandJob& CommandJob::operator=(CommandJob&& other) noexcept {
    if (this != &other) {
        if (responder_) responder_->answer(std::unexpected(task_cancelled_text(task_)));
        task_ = other.task_;
        responder_ = std::exchange(other.responder_, std::nullopt);
        body_ = std::move(other.body_);
    }
    return *this;
}

CommandJob::~CommandJob() {
    if (responder_) responder_->answer(std::unexpected(task_cancelled_text(task_)));
}

void CommandJob::run() {
    if (!responder_) return;
    // Taken out before the body runs, so a second run returns early and the destructor stays
    // silent.
    Responder responder = *std::exchange(responder_, std::nullopt);
    auto body = std::move(body_);
    responder.answer(run_guarded(task_, body));
}

void CommandJob::answer_now(Reply reply) {
    if (!responder_) return;
    std::exchange(responder_, std::nullopt)->answer(std::move(reply));
}

}  // namespace vyn::desktop::commands
