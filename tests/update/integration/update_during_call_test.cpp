// Updates beside real calls: the engine registered at kamailio (record-routing proxy),
// sipp callers, nginx serving the package over https, the commands a front end uses.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "core/media/local_address.hpp"
#include "core/runtime/clock.hpp"
#include "core/runtime/env.hpp"
#include "core/sip/ua/digest.hpp"
#include "desktop/commands/production_wiring.hpp"
#include "desktop/platform/known_folders/fake_known_folders.hpp"
#include "desktop/platform/updater/shell_updater.hpp"
#include "desktop/update/automatic_history.hpp"
#include "desktop/update/automatic_update.hpp"
#include "desktop/update/call_in_progress.hpp"
#include "desktop/update/package_verification.hpp"
#include "desktop/update/state_files.hpp"
#include "desktop/update/update_endpoint.hpp"
#include "desktop/update/update_state.hpp"
#include "tests/commands/command_harness.hpp"
#include "tests/support/file_events.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/kamailio.hpp"
#include "tests/support/nginx.hpp"
#include "tests/support/sipp.hpp"
#include "tests/support/source_tree.hpp"
#include "tests/support/temp_dir.hpp"

namespace vyn::desktop::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;
using commands::test::CommandHarness;
using commands::test::error_of;
using commands::test::value_of;

// 2026-12-01 03:00 UTC: night.
constexpr std::uint64_t kNight = 1'796'083'200 + 3 * 3600;

// Signs `file` with the test publisher key; the signature file in base64, as a feed
// publishes it.
std::string sign(const fs::path& file) {
    const auto key = test::source_file("tests/update/keys/publisher-test.key");
    const auto command = "minisign -S -q -s '" + key.string() + "' -m '" + file.string() + "' && base64 -w0 '" +
                         file.string() + ".minisig' > '" + file.string() + ".b64'";
    if (std::system(command.c_str()) != 0) return {};
    return test::read_text_file(file.string() + ".b64");
}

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

// Time that the test moves by hand and that otherwise runs on, so the engine's
// timers (transactions, media) keep working while the test jumps over idle spans.
class RunningClock {
  public:
    RunningClock()
        : ticker_([this](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  clock.advance(5ms);
                  std::this_thread::sleep_for(5ms);
              }
          }) {}
    runtime::ManualClock clock;

  private:
    runtime::ScopedClock installed_{clock};
    std::jthread ticker_;
};

class UpdateDuringCall : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        env.set("HOME", home.path().string());
        env.set("XDG_STATE_HOME", (home.path() / "state").string());
        auto started = test::Kamailio::start({.users = {{"alice", "alice-secret"}, {"bob", "bob-secret"}}, .tls = false, .proxy = true});
        ASSERT_TRUE(started) << started.error();
        kamailio.emplace(std::move(*started));
        folders->roaming_folder = home.path() / "roaming";
        folders->local_folder = home.path() / "local";
        fs::create_directories(*folders->roaming_folder);
        harness.emplace(commands::production_wiring());
        harness->app->folders = folders;
    }

    void register_alice() {
        const std::string provisioning = fmt::format(
            R"({{"username":"alice","displayName":"Alice","realm":"127.0.0.1","ha1":"{}","registrarHost":"127.0.0.1",)"
            R"("registrarPort":{},"transport":"udp","registrarUri":"sip:127.0.0.1","expiresSecs":600,"codecs":["pcmu"],)"
            R"("mediaSecurity":"none","mediaSecurityReason":"r","turnRelayAvailable":false}})",
            sip::md5_hex("alice:127.0.0.1:alice-secret"), kamailio->sip_port());
        ASSERT_EQ(value_of(harness->call("softphone_configure", Json{{"provisionJson", provisioning}})), Ordered(nullptr));
        ASSERT_EQ(value_of(harness->call("softphone_register", Json::object(), 60s)), Ordered(nullptr));
        ASSERT_NE(kamailio->ul_dump().value_or("").find("AoR: alice"), std::string::npos);
    }

    // Bob calling alice with the scenario. Bob registers first, so that requests alice
    // sends inside the call reach him through the proxy.
    std::expected<test::Sipp, std::string> caller(const fs::path& scenario) {
        auto port = register_bob();
        if (!port) return std::unexpected(port.error());
        return test::Sipp::start(test::SippRun{
            .scenario_file = scenario,
            .target = "127.0.0.1:" + std::to_string(kamailio->sip_port()),
            .timeout = 180s,
            .local_port = *port,
            .keys = {{"callee", "alice"}},
            .extra_args = {"-rtp_echo"},
        });
    }

    // Registers bob's contact at a free port; the port.
    std::expected<std::uint16_t, std::string> register_bob() {
        const auto port = test::free_port();
        if (!port) return std::unexpected(port.error());
        auto registered = test::run_sipp(test::SippRun{
            .scenario_file = test::source_file("tests/harness/register.xml"),
            .target = "127.0.0.1:" + std::to_string(kamailio->sip_port()),
            .local_port = *port,
            .keys = {{"user", "bob"}, {"contact", fmt::format("sip:bob@127.0.0.1:{}", *port)}},
            .extra_args = {"-au", "bob", "-ap", "bob-secret"},
        });
        if (!registered) return std::unexpected(registered.error());
        if (!registered->ok()) return std::unexpected(registered->summary());
        return *port;
    }

    // A far end registered as bob, waiting with the scenario.
    std::expected<test::Sipp, std::string> far_end(const std::string& scenario) {
        auto port = register_bob();
        if (!port) return std::unexpected(port.error());
        return test::Sipp::start(test::SippRun{
            .scenario_file = test::source_file("tests/integration/sipp/calls/" + scenario),
            .timeout = 120s,
            .local_port = *port,
            .keys = {{"user", "bob"}},
        });
    }

    // Until the engine has let go of every dialog of the calls.
    bool wait_until_no_call() {
        return poll_until([&] { return !call_in_progress(*harness->app).value_or(true); });
    }

    // Lets the engine take in what arrives (as the inbound thread does) until `done`.
    bool poll_until(const std::function<bool()>& done, std::chrono::seconds limit = 120s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            (void)harness->call("softphone_poll_inbound", Json{{"timeoutMs", 100}});
        }
        return true;
    }

    std::optional<Json> first_call() {
        auto list = harness->call("softphone_call_control");
        if (!list || !list->is_string()) return std::nullopt;
        auto calls = Json::parse(list->get<std::string>());
        if (calls.empty()) return std::nullopt;
        return calls[0];
    }

    void finish(test::Sipp& sipp) {
        EXPECT_TRUE(poll_until([&] { return !sipp.process().running(); }));
        auto result = sipp.wait();
        ASSERT_TRUE(result) << result.error();
        EXPECT_TRUE(result->ok()) << result->summary() << result->messages;
    }

    UpdateState& update() { return *harness->update; }

    media::PinnedAddressProber prober{asio::ip::make_address("127.0.0.1")};
    media::ScopedAddressProber pinned{prober};
    test::TempDir home = test::TempDir::make("update-call-home").value();
    runtime::MapEnv env;
    runtime::ScopedEnv env_installed{env};
    std::optional<test::Kamailio> kamailio;
    std::shared_ptr<platform::FakeKnownFolders> folders = std::make_shared<platform::FakeKnownFolders>();
    std::optional<CommandHarness> harness;
};

// A call that comes in during a slow transfer stops it with its bytes kept; the next
// run continues from there, and a run after the whole file is in gets 416.
TEST_F(UpdateDuringCall, ACallStopsTheDownloadWhichLaterResumesAndCompletes) {
    // The first request (no range) trickles; a resumed one runs at full speed.
    auto nginx = test::Nginx::start({.server_config = R"(
        location / {
            set $limit_rate 32k;
            if ($http_range) { set $limit_rate 0; }
        }
)"});
    ASSERT_TRUE(nginx) << nginx.error();
    env.set(std::string(kUpdateBaseVariable), nginx->base_url());
    env.set(std::string(kUpdateCaVariable), nginx->tls_files().ca_cert.string());
    ASSERT_NO_FATAL_FAILURE(register_alice());

    // 4 MB of noise: more than two minutes at the trickle rate.
    const auto package = nginx->root() / "vyn-softphone-0.2.58-linux-x86_64.tar.gz";
    {
        std::mt19937 noise(58);
        std::string bytes(4 << 20, '\0');
        for (auto& b : bytes) b = static_cast<char>(noise());
        std::ofstream(package, std::ios::binary) << bytes;
    }
    const std::string signature = sign(package);
    ASSERT_FALSE(signature.empty());
    const std::string whole = test::read_text_file(package);
    const std::string digest = sha256_hex(whole);
    const std::string install_id = load_install_id(*folders);
    set_pending_update(update(), UpdateRelease{.version = "0.2.58",
                                               .download_url = nginx->base_url() + "/" + package.filename().string(),
                                               .signature = signature,
                                               .raw_release = Json{{"version", "0.2.58"}, {"sha256", digest}},
                                               .headers = {{"x-tovra-client-id", install_id}},
                                               .feed_origin = nginx->base_url()});

    const auto part = *folders->local_folder / "update" / "0.2.58.part";
    auto first = harness->send("update_download");
    ASSERT_TRUE(first.known);
    const auto part_size = [&] {
        std::error_code ec;
        const auto size = fs::file_size(part, ec);
        return ec ? std::uintmax_t{0} : size;
    };
    test::when_changed(part.parent_path(), [&] { return part_size() > 0; });
    ASSERT_GT(part_size(), 0u) << "the transfer never started";

    auto bob = caller(test::source_file("tests/integration/sipp/calls/uac_declined.xml"));
    ASSERT_TRUE(bob) << bob.error();
    ASSERT_TRUE(poll_until([&] { return first.slot->count() > 0; })) << "the download never stopped";
    EXPECT_EQ(error_of(first.wait()), "call-in-progress");
    const auto kept = part_size();
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, whole.size());
    EXPECT_FALSE(downloaded_package_copy(update()));

    // The call ends; the next run asks for the rest.
    auto incoming = first_call();
    ASSERT_TRUE(incoming);
    EXPECT_EQ(value_of(harness->call("softphone_reject", Json{{"callId", (*incoming)["callId"]}, {"status", 603}})),
              Ordered(nullptr));
    ASSERT_NO_FATAL_FAILURE(finish(*bob));
    ASSERT_TRUE(wait_until_no_call());
    auto resumed = harness->call("update_download", Json::object(), 120s);
    ASSERT_TRUE(resumed) << resumed.error();
    EXPECT_EQ((*resumed)["ready"], true) << resumed->dump();
    EXPECT_EQ(sha256_hex(test::read_text_file(part)), digest);
    EXPECT_EQ(downloaded_package_copy(update()), std::optional<fs::path>(part));

    // Everything is in: the server answers 416 and the run succeeds.
    auto again = harness->call("update_download", Json::object(), 120s);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ((*again)["ready"], true);

    const auto requests = nginx->requests();
    ASSERT_EQ(requests.size(), 3u) << nginx->access_log();
    EXPECT_EQ(requests[0].range, "-");
    EXPECT_EQ(requests[0].status, 200);
    EXPECT_EQ(requests[1].range, fmt::format("bytes={}-", kept));
    EXPECT_EQ(requests[1].status, 206);
    EXPECT_EQ(requests[2].range, fmt::format("bytes={}-", whole.size()));
    EXPECT_EQ(requests[2].status, 416);
    for (const auto& request : requests) {
        EXPECT_EQ(request.request, "GET /" + package.filename().string() + " HTTP/1.1");
        EXPECT_EQ(request.client_id, install_id);
        EXPECT_EQ(request.client_id_lines, 1) << request.request;
    }
}

// A ringing dial holds the automatic-update lock as long as it rings. Install waits for
// that lock on the serial command thread; the thread that delivers the page's requests
// (the GTK loop) hands it over and goes on serving.
TEST_F(UpdateDuringCall, InstallDuringARingingDialWaitsOffTheDeliveringThread) {
    ASSERT_NO_FATAL_FAILURE(register_alice());
    auto bob = far_end("uas_rings_out.xml");
    ASSERT_TRUE(bob) << bob.error();
    auto dial = harness->send("softphone_dial", Json{{"target", "bob"}, {"pendingId", "pending-1"}});
    const auto ringing = [&] {
        return harness->state->core->calls.with([](const engine::CallTable& table) {
            for (const auto& [id, call] : table)
                if (call.state == sip::CallState::ringing) return true;
            return false;
        });
    };
    const auto ringing_by = std::chrono::steady_clock::now() + 60s;
    while (!ringing() && std::chrono::steady_clock::now() < ringing_by) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(ringing());

    auto install = harness->send("update_install");
    ASSERT_TRUE(install.known);
    // Handed over: the delivering thread is back while the dial still rings, and it
    // answers a request of its own at once.
    EXPECT_TRUE(ringing());
    EXPECT_EQ(install.slot->count(), 0u);
    auto receipt = harness->send("update_take_receipt");
    EXPECT_EQ(receipt.slot->count(), 1u);
    EXPECT_EQ(value_of(receipt.wait()), Ordered(nullptr));
    EXPECT_EQ(install.slot->count(), 0u);

    // The dial ends; install gets the lock and answers.
    EXPECT_EQ(value_of(harness->call("softphone_hangup", Json{{"callId", "pending-1"}})), Ordered(nullptr));
    EXPECT_EQ(error_of(dial.wait(60s)), "call cancelled");
    // Whether the engine has let go of the cancelled dial's dialog by then is a race.
    EXPECT_THAT(error_of(install.wait(60s)), ::testing::AnyOf("no update to install", "call-in-progress"));
    ASSERT_NO_FATAL_FAILURE(finish(*bob));
}

class AutomaticUpdateDuringCall : public UpdateDuringCall {
  protected:
    // The engine goes while its clock still runs.
    void TearDown() override { harness.reset(); }
    // Installed before the engine is made, so every timer of it runs on this clock.
    RunningClock time;
};

// A due, ready release waits while a call is up; once the caller hangs up and 600 s of
// idle pass at night, the account leaves the registrar and the hand-over runs.
TEST_F(AutomaticUpdateDuringCall, NothingIsAttemptedDuringTheCallAndTheAttemptRunsAfterIt) {
    auto updater =
        std::make_shared<SnapshotUpdater>(*kamailio, *folders->roaming_folder / kReceiptFileName);
    harness->app->updater = updater;
    time.clock.set_wall(runtime::WallTime{std::chrono::seconds{kNight}});
    ASSERT_NO_FATAL_FAILURE(register_alice());

    // Release 0.2.58, downloaded, verified and ready for two days.
    const auto package = home.path() / "0.2.58.part";
    std::ofstream(package, std::ios::binary) << "the package of 0.2.58";
    const std::string signature = sign(package);
    ASSERT_FALSE(signature.empty());
    set_pending_update(update(), UpdateRelease{.version = "0.2.58", .download_url = "http://127.0.0.1/p.tar.gz",
                                               .signature = signature});
    set_downloaded_package(update(), package);
    ASSERT_TRUE(save_automatic_history(*folders->roaming_folder / kHistoryFileName,
                                       {.ready = {{"0.2.58", kNight - 2 * 86'400}}, .attempts = {}, .recovered_at = {}}));

    auto bob = caller(test::source_file("tests/update/integration/uac_hangs_up_after_hold.xml"));
    ASSERT_TRUE(bob) << bob.error();
    std::string call_id;
    ASSERT_TRUE(poll_until([&] {
        auto call = first_call();
        if (call) call_id = (*call)["callId"];
        return call.has_value();
    }));
    ASSERT_EQ(value_of(harness->call("softphone_answer", Json{{"callId", call_id}})), Ordered(nullptr));
    ASSERT_TRUE(poll_until([&] { return first_call().value_or(Json())["state"] == "active"; }));

    // Long idle by the clock, but a call is up: nothing is attempted, and the call
    // counts as activity.
    time.clock.advance(700s);
    const auto before = busy_changed_at(update());
    ASSERT_TRUE(install_automatic_update(*harness->app, false));
    EXPECT_FALSE(updater->version);
    EXPECT_GT(busy_changed_at(update()), before);
    EXPECT_NE(kamailio->ul_dump().value_or("").find("AoR: alice"), std::string::npos);

    // The hold is the caller's cue to hang up.
    ASSERT_EQ(value_of(harness->call("softphone_hold", Json{{"callId", call_id}}, 60s)), Ordered(nullptr));
    ASSERT_TRUE(poll_until([&] { return first_call().value_or(Json())["state"] == "ended"; }));
    ASSERT_NO_FATAL_FAILURE(finish(*bob));
    ASSERT_TRUE(wait_until_no_call());
    ASSERT_TRUE(install_automatic_update(*harness->app, false));
    EXPECT_FALSE(updater->version) << "the call ended less than 600 s ago";

    time.clock.advance(600s);
    auto installed = install_automatic_update(*harness->app, false);
    ASSERT_TRUE(installed) << installed.error();
    ASSERT_EQ(updater->version, "0.2.58");
    EXPECT_TRUE(updater->relaunch);
    // The expiry-0 REGISTER reached the registrar before the hand-over.
    EXPECT_EQ(updater->location.find("AoR: alice"), std::string::npos) << updater->location;
    EXPECT_EQ(updater->receipt, "0.2.58");

    // The new version, once started, is told once.
    EXPECT_EQ(update_take_receipt(*folders, "0.2.58").value(), std::optional<std::string>("0.2.58"));
    EXPECT_EQ(update_take_receipt(*folders, "0.2.58").value(), std::nullopt);
}

}  // namespace
}  // namespace vyn::desktop::update
