/*
 * Tests when a downloaded update is installed in the background, at quit and on direct request.
 * Each test builds a PendingInstall, bends one or more of its conditions, runs the install and
 * looks at what reached the recording updater and at the history, receipt and log files. Time
 * comes from a manual clock, so hours of idling pass at once. The package is really signed with
 * minisign, so that tool and base64 must be installed.
 */
#include <atomic>
#include "tests/support/source_tree.hpp"
#include <cstdlib>
#include <functional>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/runtime/clock.hpp"
#include "core/runtime/env.hpp"
#include "desktop/host_state/host.hpp"
#include "desktop/host_state/engine_state.hpp"
#include "desktop/platform/known_folders/fake_known_folders.hpp"
#include "desktop/platform/updater/shell_updater.hpp"
#include "desktop/update/automatic_history.hpp"
#include "desktop/update/automatic_update.hpp"
#include "desktop/update/update_install.hpp"
#include "desktop/update/update_state.hpp"
#include "tests/support/temp_dir.hpp"

namespace vyn::desktop::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 2026-12-01 00:00:00 UTC.
constexpr std::uint64_t kDay = 1'796'083'200;

// at_hour(3, -2) is 03:00 two days earlier, 1795921200. A negative offset wraps in the unsigned
// cast, and the sum wraps back to the right value.
std::uint64_t at_hour(int hour, int day_offset = 0) {
    return kDay + static_cast<std::uint64_t>(day_offset) * 86'400 + static_cast<std::uint64_t>(hour) * 3600;
}

// A host with a downloaded, verified-to-be release 0.2.58 waiting, an idle engine
// that was never registered, and a recording updater; local time is UTC.
struct PendingInstall {
    // The member order matters: the directory outlives everything that uses it, and the
    // environment and clock are installed before the host and the update state are made.
    test::TempDir dir = *test::TempDir::make("automatic");
    runtime::MapEnv env;
    runtime::ScopedEnv env_installed{env};
    runtime::ManualClock clock;
    runtime::ScopedClock clock_installed{clock};
    std::shared_ptr<desktop::Host> app = std::make_shared<desktop::Host>("0.2.57");
    std::shared_ptr<UpdateState> update;
    std::shared_ptr<platform::FakeKnownFolders> folders = std::make_shared<platform::FakeKnownFolders>();
    std::shared_ptr<platform::RecordingUpdater> updater = std::make_shared<platform::RecordingUpdater>();
    fs::path package = dir.file("0.2.58.part");
    std::string package_bytes = "the package of 0.2.58";

    // Passing false leaves the host without an updater, for the case in which the installation
    // cannot update itself.
    explicit PendingInstall(bool with_updater = true) {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        // Points the home and state folders into the temporary directory, which is where log()
        // later finds the application's log.
        env.set("HOME", dir.path().string());
        env.set("XDG_STATE_HOME", (dir.path() / "state").string());
        update = std::make_shared<UpdateState>();  // busy_changed_at: the clock's start
        folders->roaming_folder = dir.path() / "roaming";
        folders->local_folder = dir.path() / "local";
        app->update = update;
        app->folders = folders;
        if (with_updater) app->updater = updater;
        app->engine = std::make_shared<EngineState>(nullptr, std::make_unique<engine::SoftphoneEngine>(1));
        std::ofstream(package, std::ios::binary) << package_bytes;
        // Signs the package as it is now. A test that changes the file afterwards therefore makes
        // the signature check fail. base64 -w0 keeps the signature on one line.
        const auto key = vyn::test::source_file("tests/update/keys/publisher-test.key");
        const auto sign = "minisign -S -q -s '" + key.string() + "' -m '" + package.string() + "' && base64 -w0 '" +
                          package.string() + ".minisig' > '" + dir.file("sig.b64").string() + "'";
        EXPECT_EQ(std::system(sign.c_str()), 0);
        set_pending_update(*update, UpdateRelease{.version = "0.2.58", .download_url = "http://127.0.0.1/p",
                                                  .signature = test::read_text_file(dir.file("sig.b64"))});
        set_downloaded_package(*update, package);
    }

    // Idle for `idle` since start-up, at the given Unix time.
    void at(std::chrono::seconds idle, std::uint64_t unix_time) {
        // Two separate settings: advancing the clock makes the idle time, while the wall time
        // decides the hour of day and the age of the release.
        clock.advance(idle);
        clock.set_wall(runtime::WallTime{std::chrono::seconds{unix_time}});
    }
    // Writes the history file an install will read. The ASSERT inside returns from this helper
    // only, though the test is still marked as failed.
    void history(AutomaticHistory h) const {
        fs::create_directories(*folders->roaming_folder);
        ASSERT_TRUE(save_automatic_history(*folders->roaming_folder / "automatic-update.json", h).has_value());
    }
    // Reads the file back from disk, so a test sees what the install saved.
    AutomaticHistory stored() const {
        return load_automatic_history(*folders->roaming_folder / "automatic-update.json").value();
    }
    std::string receipt() const { return test::read_text_file(*folders->roaming_folder / "automatic-update-receipt"); }
    std::string log() const { return test::read_text_file(dir.path() / "state" / "tech.tovra.softphone" / "logs" / "app.log"); }
};

// Walks each limit from both sides. The release is handed over, or left alone, purely by idle
// time, hour, age of the release and the last attempt or recovery.
TEST(AutomaticUpdate, TheRulesOfABackgroundAttempt) {
    // now, ready, attempt and recovered are Unix times; an empty attempt or recovered is left out
    // of the stored history.
    struct Row {
        const char* what;
        std::chrono::seconds idle;
        std::uint64_t now;
        std::uint64_t ready;
        std::optional<std::uint64_t> attempt;
        std::optional<std::uint64_t> recovered;
        bool attempted;
    };
    // At 02:00 and 03:00, 600 s of idling are enough, while 14:00 takes 1800 s. By day a release
    // ready for 23 h waits until 20:00, but one ready for more than 86400 s goes at 14:00.
    // Attempts are 21600 s apart. A recovery an hour ago blocks an attempt that is a day old, and
    // so does an attempt dated 100 s ahead.
    const Row rows[] = {
        {"03:00, 700 s idle, ready two days", 700s, at_hour(3), at_hour(3, -2), {}, {}, true},
        {"14:00, 1500 s idle", 1500s, at_hour(14), at_hour(14, -2), {}, {}, false},
        {"14:00, 1800 s idle", 1800s, at_hour(14), at_hour(14, -2), {}, {}, true},
        {"14:00, ready 23 h", 36000s, at_hour(14), at_hour(14) - 23 * 3600, {}, {}, false},
        {"20:00, ready 23 h", 36000s, at_hour(20), at_hour(20) - 23 * 3600, {}, {}, true},
        {"19:59, ready 23 h", 36000s, at_hour(20) - 60, at_hour(20) - 60 - 23 * 3600, {}, {}, false},
        {"14:00, ready 86401 s", 36000s, at_hour(14), at_hour(14) - 86'401, {}, {}, true},
        {"14:00, ready 86400 s", 36000s, at_hour(14), at_hour(14) - 86'400, {}, {}, false},
        {"599 s idle at night", 599s, at_hour(2), at_hour(2, -2), {}, {}, false},
        {"600 s idle at night", 600s, at_hour(2), at_hour(2, -2), {}, {}, true},
        {"attempt 21599 s ago", 700s, at_hour(3), at_hour(3, -2), at_hour(3) - 21'599, {}, false},
        {"attempt 21600 s ago", 700s, at_hour(3), at_hour(3, -2), at_hour(3) - 21'600, {}, true},
        {"recovered after the attempt", 700s, at_hour(3), at_hour(3, -2), at_hour(3, -1), at_hour(3) - 3600, false},
        {"reference in the future", 700s, at_hour(3), at_hour(3, -2), at_hour(3) + 100, {}, false},
    };
    for (const auto& row : rows) {
        // A new host for each row, so no clock, history or recorded package carries over.
        PendingInstall host;
        AutomaticHistory h{.ready = {{"0.2.58", row.ready}}, .attempts = {}, .recovered_at = row.recovered};
        if (row.attempt) h.attempts["0.2.58"] = *row.attempt;
        host.history(h);
        host.at(row.idle, row.now);
        auto result = install_automatic_update(*host.app, false);
        // Not being due is a success as well; only the updater's record tells the two apart.
        ASSERT_TRUE(result.has_value()) << row.what << ": " << result.error();
        EXPECT_EQ(host.updater->handed.size(), row.attempted ? 1u : 0u) << row.what;
        if (row.attempted) {
            // The attempt is stored with the wall time of the install, which the next due check is
            // measured from.
            EXPECT_EQ(host.stored().attempts.at("0.2.58"), row.now) << row.what;
            EXPECT_TRUE(host.updater->handed[0].relaunch);
            EXPECT_EQ(host.updater->handed[0].package, host.package_bytes);
            EXPECT_EQ(host.receipt(), "0.2.58");
        } else {
            // A row that is not due must leave the history as it was: an entry is there only if
            // the row put it there.
            EXPECT_EQ(host.stored().attempts.count("0.2.58"), row.attempt ? 1u : 0u) << row.what;
        }
    }
}

TEST(AutomaticUpdate, NothingWithoutAReadyDownloadedReleaseOrDuringACall) {
    {
        PendingInstall host;
        // The package is downloaded, but the history has no ready time for it, so neither the
        // background nor the quit install may start.
        host.history({.ready = {}, .attempts = {}, .recovered_at = std::nullopt});
        host.at(36000s, at_hour(3));
        ASSERT_TRUE(install_automatic_update(*host.app, false).has_value());
        ASSERT_TRUE(install_automatic_update(*host.app, true).has_value());
        EXPECT_TRUE(host.updater->handed.empty()) << "no ready entry";
    }
    {
        PendingInstall host;
        // No history is written beforehand, so a file found afterwards could only have come from
        // the install.
        set_downloaded_package(*host.update, std::nullopt);
        host.at(36000s, at_hour(3));
        ASSERT_TRUE(install_automatic_update(*host.app, false).has_value());
        EXPECT_FALSE(fs::exists(*host.folders->roaming_folder / "automatic-update.json")) << "not even read";
    }
    {
        PendingInstall host;
        host.history({.ready = {{"0.2.58", at_hour(3, -2)}}, .attempts = {}, .recovered_at = std::nullopt});
        host.at(36000s, at_hour(3));
        // Sets the flag directly and leaves the idle start alone, so it has to be the install call
        // that notices the call and moves it.
        host.update->call_busy.store(true);
        const auto before = busy_changed_at(*host.update);
        ASSERT_TRUE(install_automatic_update(*host.app, false).has_value());
        EXPECT_TRUE(host.updater->handed.empty());
        EXPECT_GT(busy_changed_at(*host.update), before) << "call activity moves the idle start";
    }
}

TEST(AutomaticUpdate, AtQuitOnlyThePauseCountsAndTheLockIsWaitedForOneSecond) {
    // No idle time, a release that became ready this very moment and 14:00 would all stop a
    // background attempt. At quit it still installs, and does not start the application again.
    PendingInstall host;
    host.history({.ready = {{"0.2.58", at_hour(14)}}, .attempts = {}, .recovered_at = std::nullopt});
    host.at(0s, at_hour(14));
    ASSERT_TRUE(install_automatic_update(*host.app, true).has_value());
    ASSERT_EQ(host.updater->handed.size(), 1u);
    EXPECT_FALSE(host.updater->handed[0].relaunch);

    // This release has been ready for two days without an attempt, so the held lock is what keeps
    // it back.
    PendingInstall busy;
    busy.history({.ready = {{"0.2.58", at_hour(3, -2)}}, .attempts = {}, .recovered_at = std::nullopt});
    busy.at(0s, at_hour(3));
    // A running command holds the lock on another thread until the wait has ended.
    std::atomic<bool> holding = false, done = false;
    std::thread command([&] {
        auto held = lock_automatic_update(*busy.update);
        holding = true;
        while (!done) std::this_thread::sleep_for(1ms);
    });
    while (!holding) std::this_thread::sleep_for(1ms);
    // The 50 ms of real time let the install begin its wait; the manual clock then jumps past the
    // one second it allows.
    std::thread later([&] {
        std::this_thread::sleep_for(50ms);
        busy.clock.advance(1100ms);
    });
    // Giving up on the lock is not an error, and the empty log below shows that nothing is
    // reported either.
    ASSERT_TRUE(install_automatic_update(*busy.app, true).has_value());
    // Set only after the install has returned, so the lock was held for the whole wait. Both
    // threads use locals by reference and are joined before those go away.
    done = true;
    later.join();
    command.join();
    EXPECT_TRUE(busy.updater->handed.empty());
    EXPECT_TRUE(busy.log().empty()) << busy.log();
}

TEST(AutomaticUpdate, AFailureIsLoggedAndTheNextTurnComesAMinuteLater) {
    PendingInstall host;
    host.history({.ready = {{"0.2.58", at_hour(3, -2)}}, .attempts = {}, .recovered_at = std::nullopt});
    host.at(36000s, at_hour(3));
    // Appending to the signed package makes its signature wrong, which is the failure this test
    // needs.
    std::ofstream(host.package, std::ios::binary | std::ios::app) << "changed on disk";
    std::vector<std::chrono::seconds> pauses;
    // The turn gets its sleep as a function, so the pauses are recorded and the test does not wait
    // for them.
    automatic_update_turn(*host.app, [&](std::chrono::seconds s) { pauses.push_back(s); });
    // One second comes before the attempt, and the 60 s are added because it failed.
    EXPECT_EQ(pauses, (std::vector<std::chrono::seconds>{1s, 60s}));
    EXPECT_NE(host.log().find("WARN automatic update: verify-failed: signature: The signature verification failed"),
              std::string::npos)
        << host.log();
    EXPECT_EQ(host.stored().attempts.at("0.2.58"), at_hour(3)) << "the attempt counts";
    EXPECT_TRUE(host.updater->handed.empty());

    // The clock has not moved, so the attempt just stored is 0 s old and the second turn ends
    // after its first pause.
    pauses.clear();
    automatic_update_turn(*host.app, [&](std::chrono::seconds s) { pauses.push_back(s); });
    EXPECT_EQ(pauses, (std::vector<std::chrono::seconds>{1s})) << "not due again for 6 h: a stop, not a failure";
}

TEST(AutomaticUpdate, AFailedHandOverRemovesTheReceipt) {
    PendingInstall host;
    // Makes the recording updater refuse the package, although its signature is good.
    host.updater->failure = "update package is not an installer for this application";
    host.history({.ready = {{"0.2.58", at_hour(3, -2)}}, .attempts = {}, .recovered_at = std::nullopt});
    host.at(36000s, at_hour(3));
    EXPECT_EQ(install_automatic_update(*host.app, false).error(), "update package is not an installer for this application");
    // A receipt is expected after a successful hand-over, so one left here would claim an install
    // that never began.
    EXPECT_FALSE(fs::exists(*host.folders->roaming_folder / "automatic-update-receipt"));

}

// Covers the direct install, which needs no history and no idle time: the last row succeeds on a
// host just built. Each other row breaks one condition and expects its exact error text and
// nothing handed over.
TEST(UpdateInstall, RefusalsAndTheHandOver) {
    struct Row {
        const char* what;
        std::function<void(PendingInstall&)> arrange;
        std::string error;  // "" for success
    };
    const Row rows[] = {
        {"no check", [](PendingInstall& h) { set_pending_update(*h.update, std::nullopt); }, "no update to install"},
        {"not downloaded", [](PendingInstall& h) { set_downloaded_package(*h.update, std::nullopt); }, "update not downloaded"},
        {"busy", [](PendingInstall& h) { set_call_busy_flag(*h.update, true); }, "call-in-progress"},
        {"file gone", [](PendingInstall& h) { fs::remove(h.package); }, "No such file or directory (os error 2)"},
        {"changed on disk", [](PendingInstall& h) { std::ofstream(h.package, std::ios::app) << "x"; },
         "verify-failed: signature: The signature verification failed"},
        {"installs", [](PendingInstall&) {}, ""},
    };
    for (const auto& row : rows) {
        PendingInstall host;
        // Runs after the package was signed and registered, so a row can remove or change the file
        // behind the update state's back.
        row.arrange(host);
        auto result = install_downloaded_update(*host.app);
        if (row.error.empty()) {
            ASSERT_TRUE(result.has_value()) << result.error();
            ASSERT_EQ(host.updater->handed.size(), 1u);
            // A direct install brings the application back afterwards, unlike the one at quit.
            EXPECT_TRUE(host.updater->handed[0].relaunch);
            EXPECT_NE(host.log().find("INFO installing update 0.2.58"), std::string::npos);
        } else {
            ASSERT_FALSE(result.has_value()) << row.what;
            EXPECT_EQ(result.error(), row.error) << row.what;
            EXPECT_TRUE(host.updater->handed.empty()) << row.what;
        }
    }
    // Everything is ready except the updater itself, so the refusal comes from its absence.
    PendingInstall outside(false);
    EXPECT_EQ(install_downloaded_update(*outside.app).error(), "self-update is not available for this installation");
}

}  // namespace
}  // namespace vyn::desktop::update
