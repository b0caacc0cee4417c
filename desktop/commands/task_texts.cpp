/*
 * Hands out task numbers and words the sentence for each way a task can end. A caller draws one
 * number per task and passes it back with the outcome; the exception overload picks between the
 * two failure texts.
 */
#include "desktop/commands/task_texts.hpp"

#include <atomic>
#include <stdexcept>

#include <fmt/format.h>

namespace vyn::desktop::commands {
namespace {

std::atomic<std::uint64_t> task_counter{0};

std::string escaped(std::string_view message) {
    std::string out;
    out.reserve(message.size());
    // Read as unsigned so that UTF-8 bytes from 0x80 up are copied unchanged; as negative signed
    // values they would pass the `< 0x20` test and be escaped.
    for (unsigned char c : message) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += fmt::format("\\u{{{:x}}}", c);
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

}  // namespace

std::uint64_t next_task_number() { return task_counter.fetch_add(1) + 1; }

std::string task_failed_text(std::uint64_t task, std::string_view message) {
    return fmt::format("task {} failed with message \"{}\"", task, escaped(message));
}

std::string task_failed_text(std::uint64_t task) { return fmt::format("task {} failed", task); }

std::string task_cancelled_text(std::uint64_t task) { return fmt::format("task {} was cancelled", task); }

// The pointer must hold an exception, since rethrowing a null one is undefined.
std::string task_failed_text(std::uint64_t task, const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return task_failed_text(task, std::string_view(e.what()));
    } catch (...) {
        return task_failed_text(task);
    }
}

}  // namespace vyn::desktop::commands
