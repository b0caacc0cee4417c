#include <gtest/gtest.h>

#include "core/engine/calls/logout.hpp"
#include "tests/calls/engine_fixture.hpp"

namespace vyn::engine {
namespace {

using namespace std::chrono_literals;

class Logout : public test::EngineFixture {
protected:
    // Runs the logout, answering the far end's requests as `answer` says (0: silence);
    // returns the first line of everything the far end got.
    std::vector<std::string> log_out(int bye_answer, int register_answer, std::shared_ptr<std::optional<LogoutOutcome>>& done) {
        done = start(engine_logout(engine));
        std::vector<std::string> lines;
        for (int i = 0; i < 120 && !*done; ++i) {
            for (const auto& m : peer_messages()) {
                if (m.response()) {
                    lines.push_back(std::to_string(m.response()->status));
                    continue;
                }
                const std::string method(sip::sip_method_name(m.request()->method));
                lines.push_back(method);
                const int answer = method == "REGISTER" ? register_answer : method == "BYE" ? bye_answer : 0;
                if (answer != 0) peer_send(reply_to(m, answer, "X"));
            }
            advance(100ms);
        }
        return lines;
    }
};

TEST_F(Logout, DeclinesRingingCallsHangsUpOthersAndUnregisters) {
    ring_inbound("in@far");
    outgoing_call("out@h", sip::CallState::active, true);
    std::shared_ptr<std::optional<LogoutOutcome>> done;
    const auto lines = log_out(200, 200, done);
    ASSERT_TRUE(*done);
    EXPECT_EQ(**done, LogoutOutcome{});
    // dialog ids sorted: "in@far" before "out@h"
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "603");
    EXPECT_EQ(lines[1], "BYE");
    EXPECT_EQ(lines.back(), "REGISTER");
    EXPECT_FALSE(engine->clone_account());
    EXPECT_FALSE(engine->current_ua());
    EXPECT_TRUE(engine->media_sessions.with([](auto& m) { return m.empty(); }));
    EXPECT_EQ(engine->calls.with([](const CallTable& t) { return t.at("out@h").state; }), CallState::ended);
}

TEST_F(Logout, SilentFarEndCostsTwoSecondsPerCallAndThreeForTheUnregister) {
    outgoing_call("out@h", sip::CallState::active, true);
    const auto started = runtime::MonotonicClock::now();
    std::shared_ptr<std::optional<LogoutOutcome>> done;
    (void)log_out(0, 0, done);
    ASSERT_TRUE(*done);
    EXPECT_EQ(**done, (LogoutOutcome{LogoutOutcome::Kind::TimedOut, std::nullopt}));
    const auto took = runtime::MonotonicClock::now() - started;
    EXPECT_GE(took, 5s);
    EXPECT_LE(took, 5200ms);
}

TEST_F(Logout, RegistrarRefusalIsFailedWithItsStatus) {
    std::shared_ptr<std::optional<LogoutOutcome>> done;
    (void)log_out(0, 403, done);
    ASSERT_TRUE(*done);
    EXPECT_EQ(**done, (LogoutOutcome{LogoutOutcome::Kind::Failed, 403}));
}

TEST_F(Logout, WithoutAgentNothingIsSent) {
    engine->ua.with([](auto& slot) { slot.reset(); });
    std::shared_ptr<std::optional<LogoutOutcome>> done;
    const auto lines = log_out(0, 0, done);
    ASSERT_TRUE(*done);
    EXPECT_EQ(**done, LogoutOutcome{});
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(engine->logout_signal.generation(), 1u);
}

}  // namespace
}  // namespace vyn::engine
