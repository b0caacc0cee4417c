/*
 * Runs the lab's ICE probe against a live coturn server to show which password reaches it. One
 * server is started for the suite and shared by both tests; each test passes an environment
 * through lab_turn_config into a slot that ice_lab_gather reads. The server knows only the
 * password from the setting, so a successful allocation shows that the fallback was used, and a
 * 401 shows that the environment won.
 */
#include "core/media/ice/ice_lab_probe.hpp"
#include "desktop/lab/lab_settings.hpp"
#include "desktop/lab/lab_turn_config.hpp"
#include "tests/support/coturn.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vyn::desktop {
namespace {

// The lab's TURN server: user "vyn" with the lab.turn_password setting, lab realm.
class LabTurnServer : public ::testing::Test {
  protected:
    // A failed start is kept as text, and SetUp then asserts on it. That fatal assertion stops a
    // test before its body dereferences the empty coturn_.
    static void SetUpTestSuite() {
        auto started = test::Coturn::start({.realm = "tovra-vyn", .users = {{"vyn", setting_password()}}});
        if (started) coturn_.emplace(std::move(*started));
        else start_error_ = started.error();
    }
    static void TearDownTestSuite() { coturn_.reset(); }
    void SetUp() override { ASSERT_TRUE(coturn_.has_value()) << start_error_; }

    static std::string setting_password() { return std::string(*lab_setting(lab_turn_password_setting)); }

    // Pairs the call's answer with what the probe left in the report slot, so a test can check
    // that success records a report and failure records none.
    struct ProbeRun {
        std::expected<std::string, std::string> reply;
        std::optional<media::IceGatherReport> recorded;
    };

    // The live probe with the configuration built from `env`, as the lab command runs it.
    static ProbeRun probe(const runtime::Env& env) {
        // Both slots are new for each run, so a recorded report can only come from this probe.
        media::TurnConfigSlot turn;
        media::IceReportSlot reports;
        turn.install(lab_turn_config(env));
        media::IceLabProbeOptions options;
        options.local_ip = "127.0.0.1";
        options.local_port = 40000;
        auto reply = media::ice_lab_gather(turn, reports, options);
        return {std::move(reply), reports.copy()};
    }

    static inline std::optional<test::Coturn> coturn_;
    static inline std::string start_error_;
};

TEST_F(LabTurnServer, ProbeWithoutTurnPasswordAuthenticatesWithTheSetting) {
    // Only the port is given: host, user, realm and password take their lab fallbacks.
    const runtime::MapEnv env{{"TURN_PORT", std::to_string(coturn_->port())}};
    const auto run = probe(env);
    ASSERT_TRUE(run.reply) << run.reply.error();
    ASSERT_TRUE(run.recorded);
    EXPECT_EQ(run.recorded->note, "live TURN allocate ok force_relay=true selected=relay");
    EXPECT_EQ(*run.reply, media::ice_gather_report_to_json(*run.recorded));
    EXPECT_EQ(run.reply->find(setting_password()), std::string::npos) << "the reply echoes the password";
}

TEST_F(LabTurnServer, TurnPasswordFromTheEnvironmentWinsOverTheSetting) {
    const std::string wrong = "not-the-lab-password";
    const runtime::MapEnv env{{"TURN_PORT", std::to_string(coturn_->port())}, {"TURN_PASSWORD", wrong}};
    const auto run = probe(env);
    ASSERT_FALSE(run.reply) << *run.reply;
    // Only the start of the error is compared, which leaves the wording after the status code
    // free.
    EXPECT_TRUE(run.reply.error().starts_with("TURN allocate failed: 401")) << run.reply.error();
    EXPECT_EQ(run.reply.error().find(wrong), std::string::npos) << "the error echoes the password";
    EXPECT_FALSE(run.recorded);
}

}  // namespace
}  // namespace vyn::desktop
