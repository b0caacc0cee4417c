/*
 * Keeps recent log lines in a bounded queue and hands them out as JSON or as a copy. append
 * numbers the entry and redacts its message first, then takes the mutex only to store it; to_json
 * and snapshot hold the same mutex for their whole pass. The free functions at the end forward to
 * one process-wide ring.
 */
#include "core/logging/log_ring.hpp"

#include <nlohmann/json.hpp>

#include "core/logging/redaction.hpp"

namespace vyn::logging {

std::string_view log_level_word(LogLevel level) {
    switch (level) {
        case LogLevel::error: return "error";
        case LogLevel::warn: return "warn";
        case LogLevel::info: return "info";
        case LogLevel::debug: return "debug";
        case LogLevel::trace: return "trace";
    }
    return "info";
}

namespace {

// Bytes that are not valid UTF-8 are written as U+FFFD, so one malformed line never
// costs the reader the whole ring.
std::string json_string(const std::string& text) {
    // Indent -1 keeps the text on one line. The default strict handler would throw on invalid
    // UTF-8.
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

void CoreLogRing::append(std::string_view target, std::string_view message) {
    LogEntry entry{next_seq_.fetch_add(1, std::memory_order_relaxed), LogLevel::info, std::string(target),
                   redact_secrets(message)};
    std::lock_guard lock(mutex_);
    // Without this check a capacity of 0 would reach pop_front on an empty queue, which is
    // undefined.
    if (capacity_ == 0) return;
    if (entries_.size() >= capacity_) entries_.pop_front();
    entries_.push_back(std::move(entry));
}

std::string CoreLogRing::to_json() const {
    std::lock_guard lock(mutex_);
    std::string out = "[";
    bool first = true;
    for (const auto& entry : entries_) {
        if (!first) out += ',';
        first = false;
        out += "{\"seq\":";
        out += std::to_string(entry.seq);
        out += ",\"level\":\"";
        out += log_level_word(entry.level);
        out += "\",\"target\":";
        out += json_string(entry.target);
        out += ",\"message\":";
        out += json_string(entry.message);
        out += '}';
    }
    out += ']';
    return out;
}

std::vector<LogEntry> CoreLogRing::snapshot() const {
    std::lock_guard lock(mutex_);
    // The copy is complete before the lock is released, so later appends do not change it.
    return {entries_.begin(), entries_.end()};
}

CoreLogRing& core_log_ring() {
    // Initialisation of a local static is thread-safe, so concurrent first callers get the same
    // ring.
    static CoreLogRing ring;
    return ring;
}

void append_log_line(std::string_view target, std::string_view message) {
    core_log_ring().append(target, message);
}

std::string log_ring_to_json() { return core_log_ring().to_json(); }

void set_verbose_logging(bool verbose) { core_log_ring().set_verbose(verbose); }

bool verbose_logging() { return core_log_ring().verbose(); }

}  // namespace vyn::logging
