/*
 * Decides whether a downloaded release may be installed now and hands it to the installer if so.
 * The background loop evaluates about once a second; the same evaluation runs once at quit, with
 * the idle and daytime rules left out. The automatic-update lock is held from the first check
 * until the installer returns, as the installer requires. The history file records when each
 * version became ready and when it was last tried, so the pause between attempts survives a
 * restart. "Nothing to do" counts as success and only real failures carry text.
 */
#include "desktop/update/automatic_update.hpp"

#include <time.h>

#include <cerrno>

#include <thread>

#include "core/runtime/clock.hpp"
#include "desktop/logs/app_log.hpp"
#include "desktop/update/automatic_history.hpp"
#include "desktop/update/automatic_install.hpp"
#include "desktop/update/call_in_progress.hpp"
#include "desktop/update/package_fetch.hpp"
#include "desktop/update/downloaded_package.hpp"
#include "desktop/update/state_files.hpp"
#include "desktop/update/update_state.hpp"

namespace vyn::desktop::update {
namespace {

using namespace std::chrono_literals;

// The background gives up after one try, since the next turn comes soon anyway. At quit the try
// comes before the deadline test, so at least one is made.
std::optional<AutomaticUpdateGuard> take_lock(UpdateState& update, bool at_quit) {
    if (!at_quit) return try_lock_automatic_update(update);
    const auto deadline = runtime::deadline_after(1s);
    for (;;) {
        if (auto guard = try_lock_automatic_update(update)) return guard;
        if (runtime::MonotonicClock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
}

// The hour of the installed clock's wall time in the local time zone.
int local_hour() {
    const auto wall = runtime::current_clock().wall_now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(wall);
    std::tm local{};
    // A failed conversion gives hour 0, which lies outside the daytime hours tested below.
    if (!localtime_r(&seconds, &local)) return 0;
    return local.tm_hour;
}

// Held at 0 when the clock was set back; the unsigned difference would otherwise wrap to a huge
// age and make every pause look over.
std::uint64_t seconds_since(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

}  // namespace

std::expected<void, std::string> install_automatic_update(const Host& host, bool at_quit) {
    UpdateState& update = update_state(host);
    auto outer = take_lock(update, at_quit);
    if (!outer) return {};
    auto busy = call_in_progress(host);
    if (!busy) return std::unexpected(busy.error());
    if (*busy) {
        touch_busy_changed_at(update);
        return {};
    }
    auto release = pending_update_copy(update);
    if (!release) return {};
    auto package_path = downloaded_package_copy(update);
    if (!package_path) return {};
    const auto& folders = update_folders(host);
    auto history_path = state_file_path(folders, kHistoryFileName);
    if (!history_path) return std::unexpected(history_path.error());
    auto history = load_automatic_history(*history_path);
    if (!history) return std::unexpected(history.error());
    const std::string& v = release->version;
    auto ready = history->ready.find(v);
    if (ready == history->ready.end()) return {};

    const std::uint64_t now = unix_now_secs();
    std::optional<std::uint64_t> reference;
    if (auto attempt = history->attempts.find(v); attempt != history->attempts.end()) reference = attempt->second;
    // The later of the two times counts: an attempt at 100000 and a recovery at 110000 put the
    // next attempt at 131600.
    if (history->recovered_at) reference = std::max(reference.value_or(0), *history->recovered_at);
    const bool due = !reference || seconds_since(now, *reference) >= kPauseBetweenAttemptsSecs;

    if (!at_quit) {
        const auto idle = runtime::MonotonicClock::now() - busy_changed_at(update);
        const std::uint64_t waiting = seconds_since(now, ready->second);
        const int hour = local_hour();
        if (idle < kLeastIdle) return {};
        // Day runs from 7:00 to 19:59. A release ready for 90000 s with 1200 s idle waits at 19:59
        // and passes at 20:00.
        if (hour >= 7 && hour <= 19 && (waiting <= kLeastReadyByDaySecs || idle < kLeastIdleByDay)) return {};
    }
    if (!due) return {};

    // Saved before the package is read, so a failed check or a crash during the install also costs
    // the full pause instead of repeating at once. Without a saved record nothing is installed.
    history->attempts[v] = now;
    if (auto saved = save_automatic_history(*history_path, *history); !saved) return saved;
    auto bytes = read_verified_package(*package_path, *release);
    if (!bytes) return std::unexpected(bytes.error());
    // A call may have begun while the package was read and verified. This time it is an error, and
    // the attempt stays recorded.
    busy = call_in_progress(host);
    if (!busy) return std::unexpected(busy.error());
    if (*busy) return std::unexpected(std::string(kCallInProgress));
    // `v` refers into `*release`, so it must not be used after this move.
    AutomaticInstallJob job{.update = std::move(*release), .package = std::move(*bytes), .application = &host,
                            .background = !at_quit, .was_online = false, .downloaded_file = *package_path};
    return run_automatic_install(job);
}

void automatic_update_turn(const Host& host, const std::function<void(std::chrono::seconds)>& sleep) {
    sleep(1s);
    // A failure delays the next evaluation by 61 s: the pause below and the one that opens the
    // next turn.
    if (auto result = install_automatic_update(host, false); !result) {
        logs::app_log("WARN", "automatic update: " + result.error());
        sleep(60s);
    }
}

void automatic_update_loop(const Host& host) {
    const auto sleep = [](std::chrono::seconds pause) { std::this_thread::sleep_for(pause); };
    for (;;) automatic_update_turn(host, sleep);
}

}  // namespace vyn::desktop::update
