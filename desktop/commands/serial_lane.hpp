#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include "core/runtime/named_thread.hpp"
#include "desktop/commands/command_job.hpp"

namespace vyn::desktop::commands {

// The one "softphone-commands" thread: runs the commands that may wait for the
// engine mutex or the automatic-update lock, one at a time, in arrival order. A job
// that throws answers its failed-task text and the thread goes on; jobs still queued
// at shutdown answer "task N was cancelled".
//
// Lock order: the queue's mutex is taken alone and never held while a job runs.
class SerialLane {
  public:
    SerialLane();
    ~SerialLane();
    SerialLane(const SerialLane&) = delete;
    SerialLane& operator=(const SerialLane&) = delete;

    void push(CommandJob job);
    // Nothing queued and nothing running. Only the thread that pushes may rely on the
    // answer: the lane does not become busy but through its pushes.
    bool idle();
    // Stops taking jobs, cancels those queued and joins the thread after the job
    // that runs. Idempotent.
    void shutdown();

  private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<CommandJob> queue_;  // guarded by mutex_
    bool stopping_ = false;         // guarded by mutex_
    bool running_ = false;          // guarded by mutex_
    runtime::NamedThread thread_;
};

}  // namespace vyn::desktop::commands
