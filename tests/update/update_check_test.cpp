#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/runtime/env.hpp"
#include "desktop/host_state/host.hpp"
#include "desktop/host_state/lock_order.hpp"
#include "desktop/platform/known_folders/fake_known_folders.hpp"
#include "desktop/update/update_check.hpp"
#include "desktop/update/update_state.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_pki.hpp"
#include "tests/update/update_host.hpp"

namespace vyn::desktop::update {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using test::HttpServer;
using test::ReceivedRequest;
using test::ServerResponse;

Json linux_release(std::string version = "0.2.58", std::string url = "https://127.0.0.1/p/vyn-0.2.58.tar.gz") {
    return {{"version", std::move(version)},
            {"notes", "Fixes"},
            {"pub_date", "2026-12-01T10:00:00Z"},
            {"platforms", {{"linux-" + host_arch() + "-targz", {{"url", std::move(url)}, {"signature", "c2ln"}}}}}};
}

// The release feed over https on loopback, under the override and its test CA.
struct Feed {
    test::TempDir dir = *test::TempDir::make("feed");
    runtime::MapEnv env;
    runtime::ScopedEnv installed{env};
    std::shared_ptr<Host> app = std::make_shared<Host>("0.2.57");
    std::shared_ptr<UpdateState> update = std::make_shared<UpdateState>();
    std::shared_ptr<platform::FakeKnownFolders> folders = std::make_shared<platform::FakeKnownFolders>();
    std::mutex mutex;
    std::function<ServerResponse(const ReceivedRequest&)> answer = [](const ReceivedRequest&) {
        return ServerResponse{204, "No Content", {}, ""};
    };
    std::unique_ptr<HttpServer> server;

    // Lock-order reversals seen while the feed lives: the recording takes the inner
    // locks of UpdateState one after the other, never two at once.
    std::vector<std::string> lock_lines;

    Feed() {
        set_lock_order_observer([this](std::string_view line) { lock_lines.emplace_back(line); });
        fs::create_directories(dir.path() / "pki");
        auto pki = test::make_test_pki(dir.path() / "pki");
        EXPECT_TRUE(pki.has_value());
        server = std::move(*HttpServer::start([this](const ReceivedRequest& r) {
            std::lock_guard lock(mutex);
            return answer(r);
        }, HttpServer::Tls{pki->server_cert, pki->server_key}));
        env.set("HOME", dir.path().string());
        env.set("XDG_STATE_HOME", (dir.path() / "state").string());
        env.set("TOVRA_SOFTPHONE_UPDATE_BASE", server->base());
        env.set("TOVRA_SOFTPHONE_UPDATE_CA", pki->ca_cert.string());
        folders->roaming_folder = dir.path() / "roaming";
        folders->local_folder = dir.path() / "local";
        app->update = update;
        app->folders = folders;
    }
    ~Feed() {
        set_lock_order_observer({});
        EXPECT_TRUE(lock_lines.empty()) << lock_lines.front();
    }
    void serve(std::function<ServerResponse(const ReceivedRequest&)> next) {
        std::lock_guard lock(mutex);
        answer = std::move(next);
    }
    void serve_json(const Json& body) {
        serve([body](const ReceivedRequest&) { return ServerResponse{200, "OK", {{"Content-Type", "application/json"}}, body.dump()}; });
    }
    std::string log() const { return test::read_text_file(dir.path() / "state" / "tech.tovra.softphone" / "logs" / "app.log"); }
    void install_id(std::string id) const {
        fs::create_directories(*folders->roaming_folder);
        std::ofstream(*folders->roaming_folder / "install-id.txt") << id;
    }
};

// The package's size as the feed names it, in either form of the record: the download
// takes no more than that.
TEST(UpdateCheck, TheFeedsDeclaredSizeIsKept) {
    const std::string arch = host_arch();
    struct Row {
        const char* what;
        Json record;
        std::optional<std::uint64_t> size;
    };
    const Row rows[] = {
        {"per platform",
         {{"version", "0.2.58"},
          {"platforms", {{"linux-" + arch, {{"url", "https://h/p.tar.gz"}, {"signature", "s"}, {"size", 4096}}}}}},
         4096},
        {"flat", {{"version", "0.2.58"}, {"url", "https://h/p.tar.gz"}, {"signature", "s"}, {"size", 12}}, 12},
        {"not a whole number",
         {{"version", "0.2.58"}, {"url", "https://h/p.tar.gz"}, {"signature", "s"}, {"size", "4096"}}, std::nullopt},
        {"negative", {{"version", "0.2.58"}, {"url", "https://h/p.tar.gz"}, {"signature", "s"}, {"size", -1}}, std::nullopt},
        {"none", {{"version", "0.2.58"}, {"url", "https://h/p.tar.gz"}, {"signature", "s"}}, std::nullopt},
    };
    for (const auto& row : rows) {
        auto release = read_release(row.record.dump(), arch);
        ASSERT_TRUE(release.has_value()) << row.what << ": " << release.error();
        EXPECT_EQ(release->declared_size, row.size) << row.what;
    }
}

TEST(UpdateCheck, AnOfferedReleaseIsRecordedWithTheRequestsHeaders) {
    Feed feed;
    feed.serve_json(linux_release());
    auto found = check_for_update(*feed.app, std::string("en"), std::nullopt);
    ASSERT_TRUE(found.has_value()) << found.error();
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ(serialize_update_info(**found),
              R"({"version":"0.2.58","notes":"Fixes","pubDate":"2026-12-01 10:00:00.0 +00:00:00","ready":false,"required":false})");
    const auto request = feed.server->requests().at(0);
    EXPECT_EQ(request.target, "/api/softphone/releases/linux/" + host_arch() + "/0.2.57");
    EXPECT_EQ(request.header("accept"), "application/json");
    const auto id = test::read_text_file(*feed.folders->roaming_folder / "install-id.txt");
    EXPECT_EQ(request.header("x-tovra-client-id"), id);
    auto pending = pending_update_copy(*feed.update);
    ASSERT_TRUE(pending.has_value());
    EXPECT_EQ(pending->download_url, "https://127.0.0.1/p/vyn-0.2.58.tar.gz");
    EXPECT_EQ(pending->signature, "c2ln");
    EXPECT_EQ(pending->headers, (http::HeaderList{{"x-tovra-client-id", id}}));
    // The download sends the id to the feed's host only, and takes no more than the feed names.
    EXPECT_EQ(pending->feed_origin, feed.server->base());
    EXPECT_EQ(pending->declared_size, std::nullopt);
    EXPECT_NE(feed.log().find("INFO update available: 0.2.58 (ready=false)"), std::string::npos);

    // A package of that version downloaded meanwhile: the next offer of it is ready.
    set_downloaded_package(*feed.update, feed.dir.file("0.2.58.part"));
    found = check_for_update(*feed.app, std::nullopt, std::nullopt);
    ASSERT_TRUE(found.has_value() && found->has_value());
    EXPECT_TRUE((*found)->ready);
    EXPECT_TRUE(downloaded_package_copy(*feed.update).has_value());
    feed.serve_json(linux_release("0.2.59", "https://127.0.0.1/p/vyn-0.2.59.tar.gz"));
    found = check_for_update(*feed.app, std::nullopt, std::nullopt);
    ASSERT_TRUE(found.has_value() && found->has_value());
    EXPECT_FALSE((*found)->ready);
    EXPECT_FALSE(downloaded_package_copy(*feed.update).has_value());
}

TEST(UpdateCheck, AnswersThatOfferNothingClearTheRecordedRelease) {
    struct Row {
        const char* what;
        std::function<ServerResponse(const ReceivedRequest&)> answer;
    };
    const auto with = [](Json body) {
        return [body](const ReceivedRequest&) { return ServerResponse{200, "OK", {}, body.dump()}; };
    };
    const Row rows[] = {
        {"204", [](const ReceivedRequest&) { return ServerResponse{204, "No Content", {}, ""}; }},
        {"404", [](const ReceivedRequest&) { return ServerResponse{404, "Not Found", {}, "{}"}; }},
        {"500", [](const ReceivedRequest&) { return ServerResponse{500, "Oops", {}, "{}"}; }},
        {"302 to nowhere", [](const ReceivedRequest& r) {
             if (r.target.starts_with("/elsewhere")) return ServerResponse{204, "No Content", {}, ""};
             return ServerResponse{302, "Found", {{"Location", "/elsewhere"}}, ""};
         }},
        {"same version", with(linux_release("0.2.57"))},
        {"older version", with(linux_release("v0.2.9"))},
        {"not an artifact", with(linux_release("0.2.58", "https://127.0.0.1/p/setup.tar.gz.sig"))},
    };
    for (const auto& row : rows) {
        Feed feed;
        set_pending_update(*feed.update, UpdateRelease{.version = "0.2.58"});
        set_downloaded_package(*feed.update, feed.dir.file("x.part"));
        feed.serve(row.answer);
        auto found = check_for_update(*feed.app, std::nullopt, std::nullopt);
        ASSERT_TRUE(found.has_value()) << row.what << ": " << found.error();
        EXPECT_FALSE(found->has_value()) << row.what;
        EXPECT_FALSE(pending_update_copy(*feed.update).has_value()) << row.what;
        EXPECT_FALSE(downloaded_package_copy(*feed.update).has_value()) << row.what;
    }
    Feed feed;
    feed.serve_json(linux_release("0.2.58", "https://127.0.0.1/p/setup.exe"));
    ASSERT_FALSE(check_for_update(*feed.app, std::nullopt, std::nullopt)->has_value());
    EXPECT_NE(feed.log().find("WARN update: manifest 0.2.58 ignored (download url is not an artifact for this platform)"),
              std::string::npos);
}

TEST(UpdateCheck, FailuresLeaveTheRecordAlone) {
    struct Row {
        const char* what;
        std::function<void(Feed&)> arrange;
        std::string error_start;
    };
    Json windows_only = {{"version", "0.2.58"},
                         {"platforms", {{"windows-x86_64-nsis", {{"url", "https://x/setup.exe"}, {"signature", "s"}}}}}};
    const Row rows[] = {
        {"windows keys only", [&](Feed& f) { f.serve_json(windows_only); }, "the platform `linux-"},
        {"not a record", [](Feed& f) { f.serve([](const ReceivedRequest&) { return ServerResponse{200, "OK", {}, "<html>"}; }); },
         "update response is not a release record"},
        {"plain http override", [](Feed& f) { f.env.set("TOVRA_SOFTPHONE_UPDATE_BASE", "http://localhost:8080"); },
         "The configured updater endpoint must use a secure protocol like `https`."},
        {"untrusted server", [](Feed& f) { f.env.unset("TOVRA_SOFTPHONE_UPDATE_CA"); }, "network: "},
    };
    for (const auto& row : rows) {
        Feed feed;
        set_pending_update(*feed.update, UpdateRelease{.version = "0.2.58"});
        row.arrange(feed);
        auto found = check_for_update(*feed.app, std::nullopt, std::nullopt);
        ASSERT_FALSE(found.has_value()) << row.what;
        EXPECT_TRUE(found.error().starts_with(row.error_start)) << row.what << ": " << found.error();
        EXPECT_NE(feed.log().find("WARN update check failed: " + found.error()), std::string::npos) << row.what;
        EXPECT_TRUE(pending_update_copy(*feed.update).has_value()) << row.what;
    }
}

TEST(UpdateCheck, ChannelRolloutAndCredentials) {
    {
        Feed feed;
        fs::create_directories(*feed.folders->roaming_folder);
        std::ofstream(*feed.folders->roaming_folder / "update-channel.txt") << "beta";
        (void)check_for_update(*feed.app, std::nullopt, std::nullopt);
        EXPECT_TRUE(feed.server->requests().at(0).target.ends_with("?channel=beta"));
    }
    struct Rollout {
        std::string id;
        Json rollout;
        bool offered;
    };
    const Rollout rollouts[] = {
        {"00000018" + std::string(24, '0'), 25, true},  {"00000019" + std::string(24, '0'), 25, false},
        {"ffffffff" + std::string(24, '0'), 96, true},  {"ffffffff" + std::string(24, '0'), 95, false},
        {"3f2a9c1e" + std::string(24, '0'), 87, true},  {"3f2a9c1e" + std::string(24, '0'), 86, false},
        {"00000019" + std::string(24, '0'), 0, true},   {"00000019" + std::string(24, '0'), -1, false},
        {"00000019" + std::string(24, '0'), "25", true},
    };
    for (const auto& row : rollouts) {
        Feed feed;
        feed.install_id(row.id);
        auto release = linux_release();
        release["rollout"] = row.rollout;
        feed.serve_json(release);
        auto found = check_for_update(*feed.app, std::nullopt, std::nullopt);
        ASSERT_TRUE(found.has_value()) << found.error();
        EXPECT_EQ(found->has_value(), row.offered) << row.id << " " << row.rollout.dump();
        if (!row.offered) {
            EXPECT_NE(feed.log().find("INFO update: release not yet rolled out to this install"), std::string::npos);
        }
    }
    EXPECT_EQ(rollout_bucket("zzzzzzzz"), 0u);

    Feed feed;
    feed.serve_json(linux_release());
    const auto base = feed.server->base();
    (void)check_for_update(*feed.app, std::nullopt, EnrollmentFeed{base, "token"});
    EXPECT_EQ(feed.server->requests().at(0).header("authorization"), "Bearer token");
    EXPECT_EQ(pending_update_copy(*feed.update)->headers.size(), 1u) << "no credentials kept";
    (void)check_for_update(*feed.app, std::nullopt, EnrollmentFeed{"https://company.example", "token"});
    EXPECT_FALSE(feed.server->requests().at(1).header("authorization").has_value()) << "another origin's override wins";
    (void)check_for_update(*feed.app, std::nullopt, EnrollmentFeed{base + "/path", "token"});
    EXPECT_FALSE(feed.server->requests().at(2).header("authorization").has_value()) << "a base with a path is ignored";
}

TEST(UpdateCheck, VersionRules) {
    EXPECT_EQ(compare_semver("0.2.58", "0.2.57"), 1);
    EXPECT_EQ(compare_semver("1.0.0-rc.1", "1.0.0"), -1);
    EXPECT_EQ(compare_semver("1.0.0-alpha.2", "1.0.0-alpha.10"), -1);
    EXPECT_EQ(compare_semver("1.0.0-alpha", "1.0.0-alpha.1"), -1);
    EXPECT_EQ(compare_semver("1.0.0+b1", "1.0.0+b2"), 0);
    EXPECT_EQ(compare_semver("1.2", "1.0.0"), std::nullopt);
    EXPECT_EQ(compare_semver("01.0.0", "1.0.0"), std::nullopt);
    EXPECT_EQ(update_base_origin("https://company.example/"), "https://company.example");
    EXPECT_EQ(update_base_origin("https://company.example:8443"), "https://company.example:8443");
    EXPECT_EQ(update_base_origin("https://company.example/x"), std::nullopt);
    EXPECT_EQ(update_base_origin("https://u@company.example"), std::nullopt);
    EXPECT_EQ(update_base_origin("https://company.example/?"), std::nullopt);
}

}  // namespace
}  // namespace vyn::desktop::update
