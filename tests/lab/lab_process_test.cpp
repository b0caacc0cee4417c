// Lab runs of the host (its start-up on the fake shell) as a child process, without a
// call: exit codes, standard error and the files each journey leaves.

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "desktop/lab/journeys/lab_plans.hpp"
#include "desktop/lab/journeys/lab_receipts.hpp"
#include "tests/lab/lab_host_run.hpp"
#include "tests/support/kamailio.hpp"

namespace vyn::desktop::lab {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The system's text for a missing file. The plan and the provisioning file both fail with it, so
// the tests tell them apart by the prefix and by the receipt that is left.
constexpr std::string_view kMissing = "No such file or directory (os error 2)";

// Each test gets its own fixture object and so its own LabHostRun. The helpers forward to it, so
// the files named in plans, switches and assertions belong to the same run.
class LabProcess : public ::testing::Test {
  protected:
    LabHostRun host{"lab-run"};

    std::string path(std::string_view name) const { return host.path(name); }
    std::string write(std::string_view name, std::string_view text) const { return host.write(name, text); }
    LabRun run(std::vector<std::string> switches, std::vector<std::pair<std::string, std::string>> extra_env = {}) {
        return host.run(switches, std::move(extra_env));
    }
    // Offsets from two calls on one log can be compared: the smaller one belongs to the line
    // printed earlier.
    static std::size_t position(const std::string& log, std::string_view line) {
        return LabHostRun::position(log, line);
    }
};

// An empty value still selects the journey, as the deferring line shows, and then fails like a
// missing file. An empty path names no folder that could take a fallback receipt; file_beside
// likewise gives nothing for it.
TEST_F(LabProcess, EmptyJourneyPathFailsWithoutAFallbackReceipt) {
    const auto result = run({"--lab-journey="});
    EXPECT_EQ(result.exit_code, 1);
    const auto deferred = position(result.log, "inbound: deferring to --lab-journey thread\n");
    const auto failed = position(result.log, fmt::format("lab-journey: failed: {}\n", kMissing));
    EXPECT_LT(deferred, failed);
    EXPECT_FALSE(fs::exists(path("lab-journey-app-receipt.json")));
}

TEST_F(LabProcess, MissingAppPlanLeavesTheFallbackReceiptInItsFolder) {
    const auto result = run({"--lab-journey=" + path("no-plan.json")});
    EXPECT_EQ(result.exit_code, 1);
    position(result.log, fmt::format("lab-journey: failed: {}\n", kMissing));
    // The plan could not be read, so no receiptPath is known and the receipt goes under a fixed
    // name beside the plan path.
    auto text = read_utf8_file(path("lab-journey-app-receipt.json"));
    ASSERT_TRUE(text) << text.error();
    LabReceipt expected;
    // The receipt says which step failed, whereas the log line has the bare system text.
    expected.error = fmt::format("read journey config: {}", kMissing);
    EXPECT_EQ(*json::read<LabReceipt>(*text), expected);
    // The fallback receipt is not announced in the log, unlike a receipt written to the plan's own
    // path.
    EXPECT_EQ(result.log.find("wrote"), std::string::npos);
}

TEST_F(LabProcess, MissingProvisioningFileStillWritesEachJourneysReceipt) {
    const auto provision = path("missing-provision.json");
    struct Case {
        std::string prefix;
        std::string plan;
    };
    // Doubled braces are fmt's escape for a literal brace. The paths go into the JSON unescaped,
    // so they must hold no quotes or backslashes.
    const std::vector<Case> cases = {
        {"lab-journey", fmt::format(R"({{"provisionPath":"{}","receiptPath":"{}"}})", provision, path("app.json"))},
        {"lab-inbound", fmt::format(R"({{"provisionPath":"{}","receiptPath":"{}"}})", provision, path("inbound.json"))},
        {"lab-outbound", fmt::format(R"({{"provisionPath":"{}","receiptPath":"{}","target":"100"}})", provision,
                                     path("outbound.json"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        // The byte-order mark goes only into the file; c.plan stays without it because it is
        // parsed again below with the general JSON reader.
        const auto plan = write(c.prefix + "-plan.json", "\xEF\xBB\xBF" + c.plan);
        const auto result = run({"--" + c.prefix + "=" + plan});
        EXPECT_EQ(result.exit_code, 1);
        const auto receipt = *json::read<nlohmann::json>(c.plan);
        const std::string receipt_path = receipt["receiptPath"];
        const auto wrote = position(result.log, fmt::format("{}: wrote {}\n", c.prefix, receipt_path));
        const auto failed = position(result.log, fmt::format("{}: failed: {}\n", c.prefix, kMissing));
        // The receipt is announced before the failure, so whoever waits for the failure line can
        // already open the receipt.
        EXPECT_LT(wrote, failed);
        const auto text = *read_utf8_file(receipt_path);
        if (c.prefix == "lab-journey") {
            LabReceipt expected;
            expected.provision_path = provision;
            // The plan names no wait, yet the receipt shows 2500: what is known from the plan is
            // recorded even when the run fails at the provisioning file.
            expected.toast_wait_ms = 2500;
            expected.error = std::string(kMissing);
            EXPECT_EQ(*json::read<LabReceipt>(text), expected);
        } else if (c.prefix == "lab-inbound") {
            LabInboundReceipt expected;
            expected.error = std::string(kMissing);
            EXPECT_EQ(*json::read<LabInboundReceipt>(text), expected);
        } else {
            LabOutboundReceipt expected;
            expected.target = "100";
            expected.error = std::string(kMissing);
            EXPECT_EQ(*json::read<LabOutboundReceipt>(text), expected);
        }
    }
}

TEST_F(LabProcess, PlanWithoutReceiptPathNamesTheMissingMember) {
    const auto plan = write("plan.json", R"({"provisionPath":"/p.json"})");
    const auto result = run({"--lab-inbound=" + plan});
    EXPECT_EQ(result.exit_code, 1);
    // Column 27 is the closing brace of the plan, where the reader finds that receiptPath never
    // came.
    position(result.log, "lab-inbound: failed: missing field `receiptPath` at line 1 column 27\n");
}

// The variable is in place before any thread exists, and only under --lab-journey=.
TEST_F(LabProcess, LabUdpAcceptIsSetWhileTheProcessHasOneThread) {
    const auto journey = run({"--lab-journey=" + path("none.json")}, {{"VYN_LAB_HOST_REPORT_START", "1"}});
    position(journey.log, "lab-host: threads=1 SOFTPHONE_UDP_ACCEPT_LAB=1\n");
    const auto inbound = run({"--lab-inbound=" + path("none.json")}, {{"VYN_LAB_HOST_REPORT_START", "1"}});
    position(inbound.log, "lab-host: threads=1 SOFTPHONE_UDP_ACCEPT_LAB=(unset)\n");
    // The inbound log line names the failed step, which the app journey's log line leaves out for
    // the same failure.
    position(inbound.log, fmt::format("lab-inbound: failed: read inbound config: {}\n", kMissing));
}

class LabProcessWithRegistrar : public LabProcess {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use
        // kamailio without checking it.
        auto started = test::Kamailio::start({.users = {{"alice", "alice-secret"}}, .tls = false, .proxy = true});
        ASSERT_TRUE(started) << started.error();
        kamailio.emplace(std::move(*started));
    }

    std::string provisioning(std::string_view password) const {
        return alice_provisioning(kamailio->sip_port(), password);
    }

    // Empty until SetUp has a started server. As a member of the derived class it is destroyed
    // before host.
    std::optional<test::Kamailio> kamailio;
};

// A ring timeout of 0 exercises everything up to the wait without placing a call: registration
// succeeds, then the wait ends at once.
TEST_F(LabProcessWithRegistrar, RingTimeoutZeroFailsRightAfterRegistering) {
    const auto provision = write("provision.json", "\xEF\xBB\xBF" + provisioning("alice-secret"));
    struct Case {
        std::string prefix;
        std::string receipt;
        std::string registered;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"lab-journey", "app.json", "lab-journey: registered, waiting for inbound ring\n",
         "inbound ring not observed within timeout"},
        {"lab-inbound", "inbound.json", "lab-inbound: registered, waiting for the inbound ring\n",
         "the inbound ring was not observed within the timeout"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        const auto plan = write(c.prefix + "-plan.json",
                                fmt::format(R"({{"provisionPath":"{}","receiptPath":"{}","ringTimeoutMs":0}})",
                                            provision, path(c.receipt)));
        const auto result = run({"--" + c.prefix + "=" + plan});
        EXPECT_EQ(result.exit_code, 1);
        const auto registered = position(result.log, c.registered);
        const auto failed = position(result.log, fmt::format("{}: failed: {}\n", c.prefix, c.failure));
        EXPECT_LT(registered, failed);
        const auto text = *read_utf8_file(path(c.receipt));
        if (c.prefix == "lab-journey") {
            const auto receipt = *json::read<LabReceipt>(text);
            EXPECT_FALSE(receipt.incoming_ring_observed);
            EXPECT_FALSE(receipt.overall);
            EXPECT_EQ(receipt.error, c.failure);
            // The flag is left by the registration and stays although the run fails afterwards, so
            // it says nothing about the outcome.
            EXPECT_EQ(*read_utf8_file(path("lab-journey-app-registered.flag")), "1");
        } else {
            const auto receipt = *json::read<LabInboundReceipt>(text);
            EXPECT_FALSE(receipt.overall);
            EXPECT_EQ(receipt.error, c.failure);
            EXPECT_EQ(receipt.call_id, "");
        }
    }
}

TEST_F(LabProcessWithRegistrar, WrongHa1FailsTheRegistrationAndLeavesNoFlag) {
    const auto provision = write("provision.json", provisioning("not-the-password"));
    const auto plan = write("plan.json", fmt::format(R"({{"provisionPath":"{}","receiptPath":"{}","ringTimeoutMs":0}})",
                                                     provision, path("app.json")));
    const auto result = run({"--lab-journey=" + plan});
    EXPECT_EQ(result.exit_code, 1);
    const auto receipt = *json::read<LabReceipt>(*read_utf8_file(path("app.json")));
    // A registrar also uses 401 to ask for credentials in the first place, so it means failure
    // only once it answers a request that carried them.
    EXPECT_EQ(receipt.error, "REGISTER failed: 401");
    position(result.log, "lab-journey: failed: REGISTER failed: 401\n");
    EXPECT_EQ(result.log.find("registered, waiting"), std::string::npos);
    // Without a successful registration no flag appears, so its presence can stand for a
    // registered host.
    EXPECT_FALSE(fs::exists(path("lab-journey-app-registered.flag")));
}

}  // namespace
}  // namespace vyn::desktop::lab
