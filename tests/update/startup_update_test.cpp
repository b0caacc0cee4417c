/*
 * Runs the update task of the application's start against an https server on loopback and compares
 * the lines it logs with an exact list. StartupHost answers both the feed and the package request
 * from its own members, so a test chooses the scenario by setting `feed` or calling offer(), and
 * then calls run(). The wait is passed in as a function that records the duration and returns, so
 * nothing sleeps. One host keeps one log, which is why later expectations repeat the lines of
 * earlier runs.
 */
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/runtime/env.hpp"
#include "desktop/host_state/host.hpp"
#include "desktop/host_state/engine_state.hpp"
#include "desktop/platform/known_folders/fake_known_folders.hpp"
#include "desktop/platform/shell/window_shell.hpp"
#include "desktop/update/startup_update.hpp"
#include "desktop/update/update_state.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/source_tree.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_pki.hpp"
#include "tests/update/update_host.hpp"

namespace vyn::desktop::update {
namespace {

namespace fs = std::filesystem;
using test::HttpServer;
using test::ReceivedRequest;
using test::ServerResponse;

// Discards events, so code that emits has an emitter to call; the tests judge the outcome by the
// log instead.
struct NoEvents final : platform::EventEmitter {
    void emit(std::string_view, std::string) override {}
};

// A host with an idle engine and no installer (a binary outside the per-user layout),
// a release feed and a package on loopback, and the application log in a private folder.
struct StartupHost : UpdateHost {
    std::string package = std::string(50'000, 'p');
    // Held by the handler and by offer() around `feed`, since requests may be served on a thread
    // other than the test's.
    std::mutex mutex;
    std::optional<std::string> feed;  // none: the feed answers 204 (nothing offered)
    // Declared after package, mutex and feed, so it is destroyed before them; its handler uses all
    // three.
    std::unique_ptr<HttpServer> server;

    StartupHost() : UpdateHost("startup-update") {
        app->events = std::make_shared<NoEvents>();
        // The feed and the package over https under the override's own test CA.
        fs::create_directories(dir.path() / "pki");
        auto pki = test::make_test_pki(dir.path() / "pki");
        EXPECT_TRUE(pki.has_value());
        server = std::move(*HttpServer::start(
            [this](const ReceivedRequest& r) {
                std::lock_guard lock(mutex);
                // Any target other than the package path is treated as a request for the feed.
                if (r.target == "/pkg.tar.gz") return ServerResponse{200, "OK", {}, package};
                if (!feed) return ServerResponse{204, "No Content", {}, ""};
                return ServerResponse{200, "OK", {{"Content-Type", "application/json"}}, *feed};
            },
            HttpServer::Tls{pki->server_cert, pki->server_key}));
        // The base address comes from the started server, so the environment can be set only after
        // it.
        env.set("TOVRA_SOFTPHONE_UPDATE_BASE", server->base());
        env.set("TOVRA_SOFTPHONE_UPDATE_CA", pki->ca_cert.string());
    }

    // Needs the minisign and base64 commands. The package is written out completely before it is
    // signed, and the record carries the whole signature file as base64 on a single line (-w0).
    void offer() {
        std::ofstream(dir.file("pkg"), std::ios::binary) << package;
        const auto key = test::source_file("tests/update/keys/publisher-test.key");
        const auto sign = "minisign -S -q -s '" + key.string() + "' -m '" + dir.file("pkg").string() + "' && base64 -w0 '" +
                          dir.file("pkg.minisig").string() + "' > '" + dir.file("sig").string() + "'";
        ASSERT_EQ(std::system(sign.c_str()), 0);
        const nlohmann::json record{
            {"version", "0.2.58"},
            {"platforms",
             {{"linux-" + host_arch() + "-targz",
               {{"url", server->base() + "/pkg.tar.gz"}, {"signature", test::read_text_file(dir.file("sig"))}}}}}};
        std::lock_guard lock(mutex);
        feed = record.dump();
    }

    // The task's own lines, in order, without their prefix.
    std::vector<std::string> task_lines() const {
        const auto log = test::read_text_file(dir.path() / "state" / "tech.tovra.softphone" / "logs" / "app.log");
        std::vector<std::string> lines;
        constexpr std::string_view kPrefix = "INFO update e2e: ";
        for (auto at = log.find(kPrefix); at != std::string::npos; at = log.find(kPrefix, at + 1)) {
            const auto start = at + kPrefix.size();
            // If the last line has no line break, find gives npos and the length is far too large;
            // substr then stops at the end of the log.
            lines.push_back(log.substr(start, log.find('\n', start) - start));
        }
        return lines;
    }
    void run() {
        run_startup_update(*app, [this](std::chrono::seconds wait) { waits.push_back(wait); });
    }
    std::vector<std::chrono::seconds> waits;
};

TEST(StartupUpdate, NothingOfferedAndAFailingCheck) {
    StartupHost host;
    host.run();
    // One wait of 20 seconds is asked for. With `feed` unset the server answers 204, which is
    // logged as "up to date".
    EXPECT_EQ(host.waits, (std::vector<std::chrono::seconds>{std::chrono::seconds{20}}));
    EXPECT_EQ(host.task_lines(), (std::vector<std::string>{"check", "up to date"}));

    StartupHost failing;
    // Served with status 200 and a JSON content type, so it is the body itself that makes the
    // check fail.
    failing.feed = "<html>maintenance</html>";
    failing.run();
    EXPECT_EQ(failing.task_lines(),
              (std::vector<std::string>{"check", "check failed: update response is not a release record"}));
}

// A call holds the download back; without an installer for this binary the install
// step fails; a release downloaded already is fetched again before the install.
TEST(StartupUpdate, EachLaterStepAndItsFailure) {
    StartupHost host;
    host.offer();
    // A call does not hold back the check: the release is still found, and the download is the
    // step that is refused.
    set_call_busy_flag(*host.app, true);
    host.run();
    EXPECT_EQ(host.task_lines(),
              (std::vector<std::string>{"check", "found 0.2.58 ready=false", "download failed: call-in-progress"}));

    set_call_busy_flag(*host.app, false);
    // The first of these two runs downloads the package and fails to install it. The failed
    // install does not discard the download, so the second run finds ready=true.
    host.run();
    host.run();
    EXPECT_EQ(host.task_lines(),
              (std::vector<std::string>{
                  "check", "found 0.2.58 ready=false", "download failed: call-in-progress",
                  "check", "found 0.2.58 ready=false", "downloaded, installing",
                  "install failed: self-update is not available for this installation",
                  "check", "found 0.2.58 ready=true", "downloaded, installing",
                  "install failed: self-update is not available for this installation"}));
}

}  // namespace
}  // namespace vyn::desktop::update
