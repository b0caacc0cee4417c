#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/engine/account_install.hpp"
#include "core/engine/registration.hpp"
#include "core/engine/softphone_engine.hpp"
#include "core/runtime/clock.hpp"
#include "core/runtime/env.hpp"
#include "core/sip/ua/digest.hpp"
#include "desktop/app/app_handle.hpp"
#include "desktop/app/engine_state.hpp"
#include "desktop/platform/known_folders/fake_known_folders.hpp"
#include "desktop/platform/updater/shell_updater.hpp"
#include "desktop/update/automatic_history.hpp"
#include "desktop/update/automatic_update.hpp"
#include "desktop/update/state_files.hpp"
#include "desktop/update/update_state.hpp"
#include "tests/support/kamailio.hpp"
#include "tests/support/temp_dir.hpp"

namespace vyn::desktop::update {
namespace {

namespace fs = std::filesystem;

// 2026-12-01 03:00 UTC: night, the release ready for two days.
constexpr std::uint64_t kNight = 1'796'083'200 + 3 * 3600;

// What the registrar and the files held at the moment of the hand-over.
class SnapshotUpdater final : public platform::ShellUpdater {
  public:
    SnapshotUpdater(const test::Kamailio& kamailio, fs::path receipt)
        : kamailio_(kamailio), receipt_(std::move(receipt)) {}
    std::expected<void, std::string> install(const platform::InstallRequest& request) override {
        version = request.version;
        relaunch = request.relaunch;
        location = kamailio_.ul_dump().value_or("ul.dump failed");
        receipt = test::read_text_file(receipt_);
        return {};
    }
    std::optional<std::string> version;
    bool relaunch = false;
    std::string location;
    std::string receipt;

  private:
    const test::Kamailio& kamailio_;
    fs::path receipt_;
};

TEST(AutomaticUpdateWithARegistrar,
     TheAccountLeavesTheRegistrarBeforeTheHandOverAndTheReceiptIsTakenOnce) {
    auto kamailio = test::Kamailio::start({.tls = false});
    ASSERT_TRUE(kamailio) << kamailio.error();
    test::TempDir dir = *test::TempDir::make("automatic-register");
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    runtime::MapEnv env{{"HOME", dir.path().string()},
                        {"XDG_STATE_HOME", (dir.path() / "state").string()}};
    runtime::ScopedEnv env_installed{env};
    runtime::ManualClock clock;
    runtime::ScopedClock clock_installed{clock};

    auto folders = std::make_shared<platform::FakeKnownFolders>();
    folders->roaming_folder = dir.path() / "roaming";
    folders->local_folder = dir.path() / "local";
    fs::create_directories(*folders->roaming_folder);
    auto updater =
        std::make_shared<SnapshotUpdater>(*kamailio, *folders->roaming_folder / kReceiptFileName);
    auto update = std::make_shared<UpdateState>();
    auto engine_state =
        std::make_shared<EngineState>(nullptr, std::make_unique<engine::SoftphoneEngine>(2));
    auto app = std::make_shared<AppHandle>("0.2.57");
    app->manage(update);
    app->manage<platform::KnownFolders>(folders);
    app->manage<platform::ShellUpdater>(updater);
    app->manage(engine_state);

    const std::string provisioning =
        R"({"username":"alice","displayName":"Alice","realm":"127.0.0.1","ha1":")" +
        sip::md5_hex("alice:127.0.0.1:alice-secret") +
        R"(","registrarHost":"127.0.0.1","registrarPort":)" + std::to_string(kamailio->sip_port()) +
        R"(,"transport":"udp","registrarUri":"sip:127.0.0.1","expiresSecs":600,"codecs":["pcmu"],)"
        R"("mediaSecurity":"none","mediaSecurityReason":"r","turnRelayAvailable":false})";
    std::optional<account::AccountConfig> account;
    {
        auto guard = lock_engine(*engine_state);
        ASSERT_TRUE(guard) << guard.error();
        auto& engine = **guard;
        ASSERT_TRUE(engine::configure_from_json(*engine->core(), provisioning));
        auto registered = engine->run(engine::engine_register(engine->core()));
        ASSERT_TRUE(registered) << registered.error().text();
        account = engine->core()->clone_account();
    }
    {
        // The account the user configured, as sign-in leaves it.
        auto configured = lock_configured_account(*engine_state);
        ASSERT_TRUE(configured) << configured.error();
        **configured = account;
    }
    ASSERT_NE(kamailio->ul_dump().value_or("").find("AoR: alice"), std::string::npos);

    // Release 0.2.58, downloaded and signed with the test publisher key.
    const auto package = dir.path() / "0.2.58.part";
    std::ofstream(package, std::ios::binary) << "the package of 0.2.58";
    const auto key = fs::path(VYN_SOURCE_DIR) / "tests/update/keys/publisher-test.key";
    const auto sign = "minisign -S -q -s '" + key.string() + "' -m '" + package.string() +
                      "' && base64 -w0 '" + package.string() + ".minisig' > '" +
                      dir.file("sig.b64").string() + "'";
    ASSERT_EQ(std::system(sign.c_str()), 0);
    set_pending_update(*update,
                       UpdateRelease{.version = "0.2.58",
                                     .download_url = "http://127.0.0.1/p",
                                     .signature = test::read_text_file(dir.file("sig.b64"))});
    set_downloaded_package(*update, package);
    ASSERT_TRUE(save_automatic_history(
        *folders->roaming_folder / kHistoryFileName,
        {.ready = {{"0.2.58", kNight - 2 * 86'400}}, .attempts = {}, .recovered_at = {}}));
    clock.advance(std::chrono::seconds(700));
    clock.set_wall(runtime::WallTime{std::chrono::seconds{kNight}});

    auto installed = install_automatic_update(*app, false);
    ASSERT_TRUE(installed) << installed.error();
    ASSERT_EQ(updater->version, "0.2.58");
    EXPECT_TRUE(updater->relaunch);
    // The expiry-0 REGISTER reached the registrar before the hand-over.
    EXPECT_EQ(updater->location.find("AoR: alice"), std::string::npos) << updater->location;
    EXPECT_EQ(updater->receipt, "0.2.58");

    // The new version, once started, is told once.
    EXPECT_EQ(update_take_receipt(*folders, "0.2.58").value(),
              std::optional<std::string>("0.2.58"));
    EXPECT_EQ(update_take_receipt(*folders, "0.2.58").value(), std::nullopt);
}

}  // namespace
}  // namespace vyn::desktop::update
