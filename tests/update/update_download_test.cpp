#include <cstdlib>
#include "tests/support/source_tree.hpp"
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/runtime/env.hpp"
#include "desktop/host_state/host.hpp"
#include "desktop/host_state/engine_state.hpp"
#include "desktop/platform/known_folders/fake_known_folders.hpp"
#include "desktop/platform/shell/window_shell.hpp"
#include "desktop/update/package_verification.hpp"
#include "desktop/update/update_download.hpp"
#include "desktop/update/update_endpoint.hpp"
#include "desktop/update/update_state.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_pki.hpp"
#include "tests/update/update_host.hpp"

namespace vyn::desktop::update {
namespace {

namespace fs = std::filesystem;
using test::HttpServer;
using test::ReceivedRequest;
using test::ServerResponse;

std::string slurp(const fs::path& path) { return test::read_text_file(path); }

std::string base64_file(const fs::path& path) {
    const auto command = "base64 -w0 '" + path.string() + "' > '" + path.string() + ".b64'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return slurp(path.string() + ".b64");
}

struct RecordingEvents final : platform::EventEmitter {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> events;
    std::function<void()> on_emit;
    void emit(std::string_view event, std::string payload) override {
        {
            std::lock_guard lock(mutex);
            events.emplace_back(event, payload);
        }
        if (on_emit) on_emit();
    }
};

// A host with the update's neighbours: folders, an idle engine, an event recorder,
// the application log under a private folder, and a package server over https, which
// is the update base the host trusts through its test CA.
struct DownloadHost : UpdateHost {
    std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
    std::string package = std::string(200'000, 'p') + "end";
    std::string served = package;
    std::optional<std::uint64_t> declared_size;
    test::TlsFiles pki;
    std::unique_ptr<HttpServer> server;

    DownloadHost() : UpdateHost("download") {
        app->events = events;
        fs::create_directories(dir.file("pki"));
        auto made = test::make_test_pki(dir.file("pki"));
        EXPECT_TRUE(made.has_value()) << made.error();
        pki = made.value_or(test::TlsFiles{});
        server = std::move(*HttpServer::start(
            [this](const ReceivedRequest& r) {
                if (r.target != "/pkg.tar.gz") return ServerResponse{404, "Not Found", {}, ""};
                return ServerResponse{200, "OK", {}, served};
            },
            HttpServer::Tls{pki.server_cert, pki.server_key}));
        env.set(std::string(kUpdateBaseVariable), server->base());
        env.set(std::string(kUpdateCaVariable), pki.ca_cert.string());
    }

    std::string signature() const {
        std::ofstream(dir.file("pkg.tar.gz"), std::ios::binary) << package;
        const auto key = vyn::test::source_file("tests/update/keys/publisher-test.key");
        const auto command = "minisign -S -q -s '" + key.string() + "' -m '" + dir.file("pkg.tar.gz").string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return base64_file(dir.file("pkg.tar.gz.minisig"));
    }

    void offer(std::string version = "0.2.58", nlohmann::json raw = nlohmann::json::object(), std::string path = "/pkg.tar.gz") {
        set_pending_update(*update, UpdateRelease{.version = version, .notes = "notes", .pub_date = std::nullopt,
                                                  .download_url = server->base() + path, .signature = signature(),
                                                  .raw_release = std::move(raw),
                                                  .headers = {{"x-tovra-client-id", "ignored-duplicate"}},
                                                  .feed_origin = server->base(),
                                                  .declared_size = declared_size});
    }
    fs::path part() const { return dir.path() / "local" / "update" / "0.2.58.part"; }
    std::string log() const { return slurp(dir.path() / "state" / "tech.tovra.softphone" / "logs" / "app.log"); }
};

TEST(UpdateDownload, FetchesVerifiesAndRecordsTheRelease) {
    DownloadHost host;
    host.offer("0.2.58", {{"sha256", sha256_hex(host.package)}});
    auto info = update_download(*host.app);
    ASSERT_TRUE(info.has_value()) << info.error();
    EXPECT_EQ(serialize_update_info(*info), R"({"version":"0.2.58","notes":"notes","pubDate":null,"ready":true,"required":false})");
    EXPECT_EQ(downloaded_package_copy(*host.update), host.part());
    EXPECT_NE(host.log().find("INFO update 0.2.58 downloaded and verified (200003 bytes)"), std::string::npos) << host.log();
    EXPECT_NE(slurp(host.dir.path() / "roaming" / "automatic-update.json").find(R"("ready":{"0.2.58":)"), std::string::npos);
    ASSERT_FALSE(host.events->events.empty());
    EXPECT_EQ(host.events->events.back(), (std::pair<std::string, std::string>{"softphone://update-progress", "100"}));
    const auto request = host.server->requests().at(0);
    EXPECT_EQ(request.header("x-tovra-client-id"), slurp(host.dir.path() / "roaming" / "install-id.txt"));
}

TEST(UpdateDownload, RefusalsAndFailures) {
    struct Row {
        const char* what;
        std::function<void(DownloadHost&)> arrange;
        std::string error;
        std::string logged;  // "" when nothing is logged
        bool part_left;
    };
    const Row rows[] = {
        {"no pending update", [](DownloadHost&) {}, "no update to download", "", false},
        {"busy flag", [](DownloadHost& h) { h.offer(); set_call_busy_flag(*h.update, true); }, "call-in-progress", "", false},
        {"digest", [](DownloadHost& h) { h.offer("0.2.58", {{"sha256", std::string(64, 'a')}}); },
         "verify-failed: sha256 mismatch", "WARN update download refused: sha256 mismatch", false},
        {"tampered", [](DownloadHost& h) { h.offer(); h.served = "q" + h.package.substr(1); },
         "verify-failed: signature: The signature verification failed",
         "WARN update download refused: signature: The signature verification failed", false},
        {"missing package", [](DownloadHost& h) { h.offer("0.2.58", nlohmann::json::object(), "/gone"); },
         "network: http 404", "WARN update download failed: network: http 404", false},
        {"larger than the feed said", [](DownloadHost& h) { h.declared_size = 1000; h.offer(); },
         "verify-failed: package larger than 1000 bytes",
         "WARN update download failed: verify-failed: package larger than 1000 bytes", false},
        {"call during the transfer", [](DownloadHost& h) {
             h.offer();
             h.events->on_emit = [&h] { h.update->call_busy.store(true); };
         }, "call-in-progress", "WARN update download failed: call-in-progress", true},
        {"release replaced meanwhile", [](DownloadHost& h) {
             h.offer();
             h.events->on_emit = [&h] { set_pending_update(*h.update, UpdateRelease{.version = "0.2.59"}); };
         }, "update changed", "", true},
    };
    for (const auto& row : rows) {
        DownloadHost host;
        row.arrange(host);
        auto info = update_download(*host.app);
        ASSERT_FALSE(info.has_value()) << row.what;
        EXPECT_EQ(info.error(), row.error) << row.what;
        if (!row.logged.empty()) {
            EXPECT_NE(host.log().find(row.logged), std::string::npos) << row.what << ": " << host.log();
        }
        EXPECT_EQ(fs::exists(host.part()), row.part_left) << row.what;
        EXPECT_EQ(downloaded_package_copy(*host.update), std::nullopt) << row.what;
    }
}

}  // namespace
}  // namespace vyn::desktop::update
