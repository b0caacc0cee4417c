#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace vyn::desktop::commands {

// Task numbers of the command layer's serial jobs and asynchronous bodies, from one
// process-wide counter; the first is 1.
std::uint64_t next_task_number();

// "task N failed with message "…"" (quotes, backslashes and control characters
// escaped), for a body that ended by an exception carrying a message.
std::string task_failed_text(std::uint64_t task, std::string_view message);
// "task N failed", for one that ended without a message.
std::string task_failed_text(std::uint64_t task);
// "task N was cancelled", for one that never ran.
std::string task_cancelled_text(std::uint64_t task);

// The failed-task text for the exception in flight (std::exception: its message).
std::string task_failed_text(std::uint64_t task, const std::exception_ptr& failure);

}  // namespace vyn::desktop::commands
