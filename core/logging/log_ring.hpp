#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vyn::logging {

enum class LogLevel : std::uint8_t { error, warn, info, debug, trace };

std::string_view log_level_word(LogLevel level);

struct LogEntry {
    std::uint64_t seq = 0;
    LogLevel level = LogLevel::info;
    std::string target;
    std::string message;  // already redacted

    bool operator==(const LogEntry&) const = default;
};

// The core's in-memory diagnostic log: the last `capacity` lines, each stored with its
// secrets redacted. The process has one (core_log_ring()); tests make their own.
//
// Sequence numbers are taken and messages redacted before the lock, so the queue keeps
// the order in which appenders took the lock, which need not be the order of `seq`.
class CoreLogRing {
public:
    static constexpr std::size_t default_capacity = 2000;

    explicit CoreLogRing(std::size_t capacity = default_capacity) : capacity_(capacity) {}
    CoreLogRing(const CoreLogRing&) = delete;
    CoreLogRing& operator=(const CoreLogRing&) = delete;

    void append(std::string_view target, std::string_view message);

    // The whole ring as a compact JSON array, oldest first.
    std::string to_json() const;

    std::vector<LogEntry> snapshot() const;

    // Read and written without the lock; it never changes what the ring stores.
    void set_verbose(bool verbose) { verbose_.store(verbose, std::memory_order_relaxed); }
    bool verbose() const { return verbose_.load(std::memory_order_relaxed); }

private:
    const std::size_t capacity_;
    std::atomic<std::uint64_t> next_seq_{0};
    std::atomic<bool> verbose_{false};
    mutable std::mutex mutex_;
    std::deque<LogEntry> entries_;
};

// The process-wide ring, created empty on first use and never reset.
CoreLogRing& core_log_ring();

// Appends at level info to the process-wide ring.
void append_log_line(std::string_view target, std::string_view message);
std::string log_ring_to_json();
void set_verbose_logging(bool verbose);
bool verbose_logging();

}  // namespace vyn::logging
