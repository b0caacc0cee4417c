/*
 * Checks the enrolment task without a SIP engine, from parsing the link to the receipt and the log
 * line. The fixture serves answer_ from a loopback server, and enroll runs the task with a
 * callback that records the account and returns register_result_. A test therefore sets up
 * answer_, register_result_ or env_ before it calls enroll, then reads the receipt, accounts_ or
 * the server's requests. The environment and the clock are replaced too, so times and paths in the
 * results are exact.
 */
#include "desktop/lab/enroll/lab_enroll.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/runtime/clock.hpp"
#include "desktop/lab/enroll/enroll_link.hpp"
#include "tests/enroll/enroll_service.hpp"
#include "tests/support/temp_dir.hpp"

namespace vyn::desktop::lab {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kHa1 = "0123456789abcdef0123456789abcdef";

// A complete answer that the task accepts. It leaves out instanceId and deviceSession, which tests
// add when they need them.
Json provisioning() {
    return Json{{"username", "1001"},          {"displayName", "Ada"},       {"realm", "127.0.0.1"},
                {"ha1", kHa1},                 {"registrarHost", "127.0.0.1"}, {"registrarPort", 5060},
                {"transport", "tcp"},          {"registrarUri", "sip:127.0.0.1"}, {"expiresSecs", 3600},
                {"codecs", Json::array({"pcmu"})}, {"mediaSecurity", "none"}, {"mediaSecurityReason", "r"},
                {"turnRelayAvailable", false}};
}

TEST(EnrollLink, BaseAndToken) {
    struct Case {
        const char* link;
        std::string outcome;
    };
    // An outcome is "base token" or the error text. Port 443 is dropped for https and 80 for http,
    // while 8443 stays in the base; the host becomes lower case, and %20 in the token is left
    // encoded. The token is the last path segment without query or fragment: "abcdefgh" with 8
    // characters passes, "abcdefg" with 7 does not, and a trailing slash leaves that segment
    // empty.
    const std::vector<Case> cases{
        {"  https://svc.example/enroll/abcdefgh \n", "https://svc.example abcdefgh"},
        {"https://svc.example:443/e/abcdefgh?x=1#y", "https://svc.example abcdefgh"},
        {"https://svc.example:8443/e/abcdefgh", "https://svc.example:8443 abcdefgh"},
        {"http://SVC.example:80/e/ab%20cdefgh", "http://svc.example ab%20cdefgh"},
        {"https://svc.example/e/abcdefg", "link has no token"},
        {"https://svc.example/e/abcdefgh/", "link has no token"},
        {"https://svc.example", "link has no token"},
        {"file:///e/abcdefghij", "link has no host"},
        {"not a link", "link: not an absolute URL"},
        {"", "link: not an absolute URL"},
    };
    for (const auto& c : cases) {
        auto link = parse_enroll_link(c.link);
        // Flattens both results into one string, so a case that succeeds where an error is
        // expected shows up as a mismatch.
        EXPECT_EQ(link ? link->base + " " + link->token : link.error(), c.outcome) << c.link;
    }
}

TEST(LabEnrollPaths, BothVariablesOrNothingStarts) {
    bool ran = false;
    auto count = [&](account::AccountConfig) -> std::expected<void, std::string> {
        ran = true;
        return {};
    };
    // One variable alone counts the same as none: there are no paths, no task is started and the
    // callback stays unused.
    for (const auto& env : {runtime::MapEnv{{"TOVRA_SOFTPHONE_ENROLL_LINK_FILE", "/nonexistent/link"}},
                            runtime::MapEnv{{"TOVRA_SOFTPHONE_ENROLL_RECEIPT", "/nonexistent/receipt"}},
                            runtime::MapEnv{}}) {
        EXPECT_FALSE(lab_enroll_paths(env));
        EXPECT_FALSE(spawn_lab_enroll_task(env, "1.0.0", count));
    }
    EXPECT_FALSE(ran);
}

class LabEnrollTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto dir = test::TempDir::make("enroll");
        ASSERT_TRUE(dir) << dir.error();
        dir_.emplace(std::move(*dir));
        // Keeps whatever the task writes under the home folder inside the test's own folder.
        env_.set("HOME", dir_->path().string());
        // answer_ is turned into text at each request, not when the server starts, so a test can
        // change it between two enrolments.
        auto server = test::HttpServer::start([this](const test::ReceivedRequest& r) { return redeem_route(r, answer_.dump()); });
        ASSERT_TRUE(server) << server.error();
        server_ = std::move(*server);
    }

    // Runs the whole task with `link` in the link file; the receipt's text.
    std::string enroll(const std::string& link) {
        EXPECT_TRUE(dir_->write_file("link.txt", link));
        run_lab_enroll({dir_->file("link.txt"), dir_->file("receipt.json")}, "2.3.4", [this](account::AccountConfig a) {
            // Takes the place of the engine: the account is kept for the test to inspect, and the
            // outcome is whatever the test chose.
            accounts_.push_back(a);
            return register_result_;
        });
        return test::read_text_file(dir_->file("receipt.json"));
    }
    Json enroll_json(const std::string& link) { return Json::parse(enroll(link)); }
    std::string link(const std::string& token) { return server_->base() + "/enroll/" + token; }

    std::optional<test::TempDir> dir_;
    runtime::MapEnv env_;
    // Must come after env_, which it is built from. Values set on env_ later still count, as
    // LogsTheOutcome shows with XDG_STATE_HOME.
    runtime::ScopedEnv scoped_env_{env_};
    // No test moves this clock, so startedEpoch and finishedEpoch are both 1700000000. The odd
    // nanoseconds matter for the generated instance id, which uses the full value.
    runtime::ManualClock clock_{runtime::MonotonicClock::time_point{},
                                runtime::WallTime{std::chrono::nanoseconds{1'700'000'000'123'456'789}}};
    runtime::ScopedClock scoped_clock_{clock_};
    std::unique_ptr<test::HttpServer> server_;
    Json answer_ = provisioning();
    // Default-constructed, this holds success, so registration passes unless a test stores an
    // error here.
    std::expected<void, std::string> register_result_;
    std::vector<account::AccountConfig> accounts_;
};

TEST_F(LabEnrollTest, FailureReceipts) {
    struct Case {
        std::string link;
        std::string error;
    };
    // These fail at three successive points: "short" is refused as a token before anything is
    // sent, port 1 is expected to have no listener, and "junk-token" gets status 200 with a body
    // that is not JSON.
    const std::vector<Case> cases{
        {link("short"), "link has no token"},
        {"http://127.0.0.1:1/e/abcdefgh", "redeem request: error sending request for url (http://127.0.0.1:1/api/softphone/enroll/abcdefgh)"},
        {link("junk-token"), "redeem answer: expected value at line 1 column 1"},
    };
    for (const auto& c : cases) {
        // Compares the whole object, so a stray "stage" or "base" key in these early failures
        // would also fail the test.
        EXPECT_EQ(enroll_json(c.link), (Json{{"ok", false}, {"error", c.error}, {"appVersion", "2.3.4"},
                                             {"startedEpoch", 1'700'000'000}, {"finishedEpoch", 1'700'000'000}}))
            << c.link;
    }
    // An unreadable link file.
    run_lab_enroll({dir_->file("missing.txt"), dir_->file("receipt.json")}, "2.3.4",
                   [](account::AccountConfig) -> std::expected<void, std::string> { return {}; });
    const Json unreadable = Json::parse(test::read_text_file(dir_->file("receipt.json")));
    EXPECT_TRUE(unreadable["error"].get<std::string>().starts_with("link file: ")) << unreadable.dump();
    // Covers the three table cases; the run with the missing link file used a callback of its own
    // that records nothing.
    EXPECT_TRUE(accounts_.empty());
}

TEST_F(LabEnrollTest, RefusedRedeemStopsAtTheRedeemStage) {
    const Json receipt = enroll_json(link("deny-abcdefgh"));
    // A refusal by the service is told by stage and httpStatus, with no "error" key. The service's
    // own text, "expired", does not reach the receipt.
    EXPECT_EQ(receipt, (Json{{"ok", false}, {"stage", "redeem"}, {"httpStatus", 403}, {"base", server_->base()},
                             {"appVersion", "2.3.4"}, {"startedEpoch", 1'700'000'000}, {"finishedEpoch", 1'700'000'000}}));
    EXPECT_FALSE(receipt.contains("provision"));
}

TEST_F(LabEnrollTest, RedeemRequestCarriesTheLinuxPlatform) {
    enroll(link("abcdefgh"));
    const auto requests = server_->requests();
    ASSERT_EQ(requests.size(), 1u);
    // The token moves from the link's /enroll/ path to the API path on the same base.
    EXPECT_EQ(requests[0].target, "/api/softphone/enroll/abcdefgh");
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_FALSE(requests[0].header("authorization"));
    // An exact text match, so the order of the keys and the lack of spaces count as well.
    EXPECT_EQ(requests[0].body,
              R"({"appVersion":"2.3.4","deviceLabel":"VYN Softphone desktop for a review proof","platform":"linux"})");
}

TEST_F(LabEnrollTest, RegisteredReceiptHasSortedKeysTwoSpaceIndentAndNoFinalLineFeed) {
    answer_["deviceSession"] = "device-session-secret";
    const std::string text = enroll(link("abcdefgh"));
    // Matching the full text also proves what is left out: neither ha1 nor the instance id appears
    // in the receipt.
    EXPECT_EQ(text, R"({
  "appVersion": "2.3.4",
  "base": ")" + server_->base() + R"(",
  "coreTransport": "Tcp",
  "deviceLabel": "VYN Softphone desktop for a review proof",
  "deviceSessionReturned": true,
  "finishedEpoch": 1700000000,
  "ok": true,
  "provision": {
    "displayName": "Ada",
    "mediaSecurity": "none",
    "realm": "127.0.0.1",
    "registrarHost": "127.0.0.1",
    "registrarPort": 5060,
    "transport": "tcp",
    "username": "1001"
  },
  "redeemHttpStatus": 200,
  "registrationState": "Registered",
  "stage": "register",
  "startedEpoch": 1700000000
})");
    // The session value itself must stay out of the file; deviceSessionReturned just says that one
    // came.
    EXPECT_EQ(text.find("device-session-secret"), std::string::npos);
    ASSERT_EQ(accounts_.size(), 1u);
    // Without an instanceId in the answer, the id is the clock's nanoseconds in hex, padded with
    // zeros to 32 digits.
    EXPECT_EQ(accounts_[0].instance_id, "000000000000000017979cfe3d85cd15");  // 1700000000123456789 ns
    EXPECT_EQ(accounts_[0].registrar.port, 5060);
}

TEST_F(LabEnrollTest, InstanceIdKeptAndProvisionValuesCopied) {
    answer_["instanceId"] = "mine";
    // Differs from the default 5060, so a port that was fixed in the code instead of copied from
    // the answer would be noticed.
    answer_["registrarPort"] = 5070;
    const Json receipt = enroll_json(link("abcdefgh"));
    ASSERT_EQ(accounts_.size(), 1u) << receipt.dump();
    EXPECT_EQ(accounts_[0].instance_id, "mine");
    EXPECT_EQ(receipt["provision"]["registrarPort"], 5070);
    EXPECT_FALSE(receipt["deviceSessionReturned"]);
}

TEST_F(LabEnrollTest, RefusedProvisioningAndFailedRegistration) {
    // Without ha1 the account is refused before registration begins, which is why this receipt has
    // no stage.
    answer_.erase("ha1");
    Json receipt = enroll_json(link("abcdefgh"));
    EXPECT_EQ(receipt["ok"], false);
    EXPECT_EQ(receipt["error"], "provision has no SIP credentials (username, realm and a 32-hex ha1 are required)");
    EXPECT_FALSE(receipt.contains("stage"));

    // Restored so that the second run gets past that check and reaches the callback, whose error
    // text must arrive unchanged.
    answer_["ha1"] = kHa1;
    register_result_ = std::unexpected(std::string("registration failed: 403 Forbidden"));
    receipt = enroll_json(link("abcdefgh"));
    EXPECT_EQ(receipt["ok"], false);
    EXPECT_EQ(receipt["stage"], "register");
    EXPECT_EQ(receipt["error"], "registration failed: 403 Forbidden");
    EXPECT_FALSE(receipt.contains("registrationState"));
}

TEST_F(LabEnrollTest, LogsTheOutcome) {
    // Both runs append to one log under this folder. The refused run is logged at INFO as well,
    // with ok=false.
    env_.set("XDG_STATE_HOME", (dir_->path() / "state").string());
    enroll(link("abcdefgh"));
    enroll(link("deny-abcdefgh"));
    EXPECT_EQ(test::read_text_file(dir_->path() / "state/tech.tovra.softphone/logs/app.log"),
              "1700000000 INFO enroll proof: ok=true\n1700000000 INFO enroll proof: ok=false\n");
}

}  // namespace
}  // namespace vyn::desktop::lab
