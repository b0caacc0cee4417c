#include <gtest/gtest.h>
#include "tests/support/source_tree.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/runtime/clock.hpp"
#include "core/runtime/env.hpp"
#include "desktop/host_state/host.hpp"
#include "desktop/host_state/engine_state.hpp"
#include "desktop/platform/known_folders/fake_known_folders.hpp"
#include "desktop/platform/updater/linux_shell_updater.hpp"
#include "desktop/update/automatic_history.hpp"
#include "desktop/update/automatic_update.hpp"
#include "desktop/update/package_verification.hpp"
#include "desktop/update/update_install.hpp"
#include "desktop/update/update_state.hpp"
#include "tests/support/build_tree.hpp"
#include "tests/support/file_events.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/update/package_builder.hpp"

namespace vyn::desktop::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The application installed in the per-user layout at 0.2.57 (its executable a stub
// that records how it was started), release 0.2.58 downloaded, an idle engine, and
// the Linux updater whose apply process is the test probe.
struct Installation {
    test::TempDir dir = *test::TempDir::make("install");
    runtime::MapEnv env;
    runtime::ScopedEnv env_installed{env};
    runtime::ManualClock clock;
    runtime::ScopedClock clock_installed{clock};
    fs::path app_root = dir.path() / "local/app";
    fs::path cwd = dir.path() / "work folder";
    fs::path part = dir.path() / "downloads/0.2.58.part";
    std::shared_ptr<Host> app = std::make_shared<Host>("0.2.57");
    std::shared_ptr<UpdateState> update = std::make_shared<UpdateState>();
    std::shared_ptr<platform::FakeKnownFolders> folders =
        std::make_shared<platform::FakeKnownFolders>();
    std::shared_ptr<platform::LinuxShellUpdater> updater;
    bool ended = false;

    Installation() {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        env.set("HOME", dir.path().string());
        env.set("XDG_STATE_HOME", (dir.path() / "state").string());
        fs::create_directories(app_root / "versions/0.2.57/bin");
        fs::create_directories(cwd);
        fs::create_directories(part.parent_path());
        const auto old_stub = app_root / "versions/0.2.57/bin/stub";
        std::ofstream(old_stub) << vyn::test::stub_program();
        fs::permissions(old_stub, fs::perms::owner_all);
        fs::create_directory_symlink("versions/0.2.57", app_root / "current");
        folders->roaming_folder = dir.path() / "roaming";
        folders->local_folder = dir.path() / "local";
        updater = std::make_shared<platform::LinuxShellUpdater>(platform::LinuxUpdaterSetup{
            .app_root = app_root,
            .self_executable = test::build_tree_file(VYN_UPDATE_APPLY_PROBE),
            .stable_executable = app_root / "current/bin/stub",
            .identifier = "tech.tovra.softphone",
            .args = {"--minimized"},
            .working_directory = cwd,
            .end_process = [this] { ended = true; },
        });
        app->update = update;
        app->folders = folders;
        app->updater = updater;
        app->engine = std::make_shared<EngineState>(nullptr, std::make_unique<engine::SoftphoneEngine>(1));
    }

    // Offers `served` as 0.2.58 with a signature by `key` over `signed_bytes` and the
    // release's `sha256`.
    void offer(const std::string& served, const std::string& signed_bytes, const std::string& key,
               const std::string& sha256) {
        const auto to_sign = dir.path() / "signed.tar.gz";
        std::ofstream(to_sign, std::ios::binary) << signed_bytes;
        const auto key_file = vyn::test::source_file("tests/update/keys") / key;
        const auto command = "minisign -S -q -s '" + key_file.string() + "' -m '" +
                             to_sign.string() + "' && base64 -w0 '" + to_sign.string() +
                             ".minisig' > '" + dir.file("sig.b64").string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        std::ofstream(part, std::ios::binary) << served;
        set_pending_update(*update,
                           UpdateRelease{.version = "0.2.58",
                                         .download_url = "http://127.0.0.1/p",
                                         .signature = test::read_text_file(dir.file("sig.b64")),
                                         .raw_release = {{"sha256", sha256}}});
        set_downloaded_package(*update, part);
    }
    std::string current() const { return fs::read_symlink(app_root / "current").string(); }
    std::string log() const {
        return test::read_text_file(dir.path() / "state/tech.tovra.softphone/logs/app.log");
    }
};

TEST(InstallHandOver, AVerifiedPackageReplacesTheVersionAndStartsItTheSameWay) {
    Installation installation;
    const auto package = test::stub_package("0.2.58");
    installation.offer(package, package, "publisher-test.key", sha256_hex(package));
    auto installed = install_downloaded_update(*installation.app);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_TRUE(installation.ended);
    EXPECT_NE(installation.log().find("installing update 0.2.58"), std::string::npos)
        << installation.log();

    // The process ends here, which lets the apply process go on.
    installation.app.reset();
    installation.updater.reset();
    auto record = vyn::test::wait_for_stub_record(installation.app_root / "versions/0.2.58/bin/stub.argv");
    ASSERT_TRUE(record);
    EXPECT_EQ(*record, installation.cwd.string() + "\n--minimized\n");
    EXPECT_EQ(installation.current(), "versions/0.2.58");
}

TEST(InstallHandOver, ATamperedPackageIsNeverHandedOver) {
    const auto package = test::stub_package("0.2.58");
    auto flipped = package;
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x01);
    struct Row {
        std::string name;
        std::string served;
        std::string key;
        std::string sha256;
    };
    const Row rows[] = {
        {"flipped byte, sha256 recomputed", flipped, "publisher-test.key", sha256_hex(flipped)},
        {"signed with another key", package, "other-test.key", sha256_hex(package)},
        {"wrong sha256", package, "publisher-test.key", sha256_hex("another package")},
    };
    for (const auto& row : rows) {
        Installation installation;
        installation.offer(row.served, package, row.key, row.sha256);
        auto installed = install_downloaded_update(*installation.app);
        ASSERT_FALSE(installed) << row.name;
        EXPECT_TRUE(installed.error().starts_with("verify-failed: "))
            << row.name << ": " << installed.error();
        EXPECT_FALSE(installation.ended) << row.name;
        EXPECT_EQ(installation.current(), "versions/0.2.57") << row.name;
        EXPECT_EQ(installation.log().find("installing update"), std::string::npos) << row.name;
    }
}

TEST(InstallHandOver, ASignedPackageThatLeavesItsTreeIsNotAppliedAndTheOldVersionComesBack) {
    Installation installation;
    auto entries = test::stub_package_entries("0.2.58");
    entries.push_back({.path = "../evil", .content = "x"});
    const auto package = test::tar_gz(entries);
    installation.offer(package, package, "publisher-test.key", sha256_hex(package));
    ASSERT_TRUE(install_downloaded_update(*installation.app));

    installation.app.reset();
    installation.updater.reset();
    auto record = vyn::test::wait_for_stub_record(installation.app_root / "versions/0.2.57/bin/stub.argv");
    ASSERT_TRUE(record);
    EXPECT_EQ(*record, installation.cwd.string() + "\n--minimized\n");
    EXPECT_EQ(installation.current(), "versions/0.2.57");
    EXPECT_FALSE(fs::exists(installation.dir.path() / "local/evil"));
    EXPECT_FALSE(fs::exists(installation.app_root / "versions/0.2.58"));
}

TEST(InstallHandOver, TheAutomaticInstallRelaunchesInTheBackgroundAndNotAtQuit) {
    // 2026-12-01 03:00 UTC: night, the release ready for two days.
    constexpr std::uint64_t kNight = 1'796'083'200 + 3 * 3600;
    for (const bool at_quit : {false, true}) {
        Installation installation;
        const auto package = test::stub_package("0.2.58");
        installation.offer(package, package, "publisher-test.key", sha256_hex(package));
        fs::create_directories(installation.dir.path() / "roaming");
        ASSERT_TRUE(
            save_automatic_history(installation.dir.path() / "roaming/automatic-update.json",
                                   {.ready = {{"0.2.58", kNight - 2 * 86'400}},
                                    .attempts = {},
                                    .recovered_at = std::nullopt}));
        installation.clock.advance(std::chrono::seconds(700));
        installation.clock.set_wall(runtime::WallTime{std::chrono::seconds{kNight}});
        auto installed = install_automatic_update(*installation.app, at_quit);
        ASSERT_TRUE(installed) << installed.error();
        ASSERT_TRUE(installation.ended) << at_quit;

        installation.app.reset();
        installation.updater.reset();
        fs::path log;
        for (const auto& entry : fs::directory_iterator(installation.dir.path() / "local")) {
            if (entry.path().filename().string().starts_with("app-update-"))
                log = entry.path() / "apply.log";
        }
        ASSERT_FALSE(log.empty());
        const auto done = at_quit ? "update 0.2.58 is in place" : "relaunched";
        test::when_changed(log.parent_path(), [&] { return test::read_text_file(log).find(done) != std::string::npos; });
        ASSERT_NE(test::read_text_file(log).find(done), std::string::npos)
            << test::read_text_file(log);
        EXPECT_EQ(installation.current(), "versions/0.2.58") << at_quit;
        if (at_quit) {
            EXPECT_EQ(test::read_text_file(log).find("relaunched"), std::string::npos)
                << test::read_text_file(log);
            EXPECT_FALSE(fs::exists(installation.app_root / "versions/0.2.58/bin/stub.argv"));
        } else {
            EXPECT_TRUE(vyn::test::wait_for_stub_record(installation.app_root / "versions/0.2.58/bin/stub.argv"));
        }
        EXPECT_FALSE(fs::exists(installation.app_root / "versions/0.2.57/bin/stub.argv"));
    }
}

}  // namespace
}  // namespace vyn::desktop::update
