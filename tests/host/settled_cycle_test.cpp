#include "desktop/platform/shell/settled_cycle.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vyn::desktop::platform {
namespace {

// The host's side of the settled inbound cycle, step by step: the inbound thread's
// cycles, the pages' commands and the pages' own cycles, in the orders that can occur.
struct Sequence {
    std::string name;
    std::function<void(SettledCycle&)> before;  // what happened before the page's cycle
    std::function<void(SettledCycle&)> between;  // between its dispatch and its reply
    bool kept;
};

void quiet_cycle(SettledCycle& s) { s.cycle_ended(s.cycle_started(), true); }

TEST(SettledCycle, APageCycleIsKeptOnlyWhileNothingCouldHaveFilledTheTable) {
    const std::vector<Sequence> cases{
        {"after a quiet cycle", quiet_cycle, {}, true},
        {"before any cycle", {}, {}, false},
        {"after a cycle that found a call", [](SettledCycle& s) { s.cycle_ended(s.cycle_started(), false); }, {}, false},
        {"while a cycle runs", [](SettledCycle& s) { quiet_cycle(s); (void)s.cycle_started(); }, {}, false},
        {"while a command is under way", [](SettledCycle& s) { quiet_cycle(s); s.command_started(); }, {}, false},
        {"after a command, before the next cycle",
         [](SettledCycle& s) {
             quiet_cycle(s);
             s.command_started();
             s.command_finished();
         },
         {}, false},
        {"after a command and the cycle after it",
         [](SettledCycle& s) {
             s.command_started();
             s.command_finished();
             quiet_cycle(s);
         },
         {}, true},
        {"a command ran during the cycle",
         [](SettledCycle& s) {
             const auto started = s.cycle_started();
             s.command_started();
             s.command_finished();
             s.cycle_ended(started, true);
         },
         {}, false},
        {"a cycle started before its reply", quiet_cycle, [](SettledCycle& s) { (void)s.cycle_started(); }, false},
        {"a command started before its reply", quiet_cycle, [](SettledCycle& s) { s.command_started(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SettledCycle settled;
        if (c.before) c.before(settled);
        const auto token = settled.settled_now();
        if (c.between) c.between(settled);
        EXPECT_EQ(token && settled.keep(*token), c.kept);
    }
}

TEST(SettledCycle, PagesThatKeepAnswersAreToldOnceWhenTheyMustAskAgain) {
    const std::vector<std::pair<std::string, std::function<void(SettledCycle&)>>> unsettling{
        {"a command runs",
         [](SettledCycle& s) {
             s.command_started();
             s.command_finished();
         }},
        {"a cycle finds a call", [](SettledCycle& s) { s.cycle_ended(s.cycle_started(), false); }},
    };
    for (const auto& [name, unsettle] : unsettling) {
        SCOPED_TRACE(name);
        SettledCycle settled;
        int told = 0;
        settled.on_unsettled([&] { ++told; });
        quiet_cycle(settled);
        unsettle(settled);
        EXPECT_EQ(told, 0) << "nobody kept answers yet";

        quiet_cycle(settled);
        ASSERT_TRUE(settled.keep(*settled.settled_now()));
        quiet_cycle(settled);
        EXPECT_EQ(told, 0) << "an empty cycle changes nothing";
        unsettle(settled);
        unsettle(settled);
        EXPECT_EQ(told, 1);
    }
}

// The registration status read: answered by the host from the status the inbound thread
// last read, only while no command has run since that read.
TEST(SettledCycle, AStatusReadIsAnsweredFromTheHeldStatusOnlyWhileNoCommandRanSince) {
    const auto read = [] {
        return SettledCycle::HeldAnswer{
            .value_json = R"({"state":"registered"})", .hold = std::chrono::milliseconds(500), .countdowns = {}};
    };
    const auto status_cycle = [read](SettledCycle& s) { s.status_moved(s.cycle_started(), read); };
    struct Case {
        std::string name;
        std::function<void(SettledCycle&)> before;
        bool answered;
    };
    const std::vector<Case> cases{
        {"after a cycle read it", status_cycle, true},
        {"before any cycle", [](SettledCycle&) {}, false},
        {"after a cycle found none", [](SettledCycle& s) { s.status_moved(s.cycle_started(), nullptr); }, false},
        {"while a command is under way",
         [&](SettledCycle& s) {
             status_cycle(s);
             s.command_started();
         },
         false},
        {"after a command, before a cycle read it again",
         [&](SettledCycle& s) {
             status_cycle(s);
             s.command_started();
             s.command_finished();
         },
         false},
        {"a command ended while a cycle read it",
         [&](SettledCycle& s) {
             status_cycle(s);
             const auto started = s.cycle_started();
             s.command_started();
             s.command_finished();
             s.status_unchanged(started);
         },
         false},
        {"after a command and a cycle that read it unchanged",
         [&](SettledCycle& s) {
             status_cycle(s);
             s.command_started();
             s.command_finished();
             s.status_unchanged(s.cycle_started());
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SettledCycle settled;
        c.before(settled);
        const auto reply = settled.held_status_reply();
        EXPECT_EQ(reply.has_value(), c.answered);
        if (reply) {
            EXPECT_EQ(*reply,
                      R"({"settled":true,"reply":{"ok":true,"value":{"state":"registered"}},"holdMs":500,"countdowns":{}})");
        }
    }
}

TEST(SettledCycle, PagesThatKeepAStatusAreToldWhenANewOneIsRead) {
    SettledCycle settled;
    int told = 0;
    settled.on_unsettled([&] { ++told; });
    std::string state = "registered";
    const auto read = [&state] { return SettledCycle::HeldAnswer{.value_json = state, .hold = {}, .countdowns = {}}; };
    settled.status_moved(settled.cycle_started(), read);
    ASSERT_TRUE(settled.held_status_reply());
    settled.status_unchanged(settled.cycle_started());
    EXPECT_EQ(told, 0);
    state = R"("registering")";
    settled.status_moved(settled.cycle_started(), read);
    EXPECT_EQ(told, 1);
    EXPECT_NE(settled.held_status_reply()->find(R"("value":"registering")"), std::string::npos);
}

TEST(SettledCycle, WhichReadsTheCycleHoldsAndWhichLeaveItStanding) {
    struct Case {
        const char* name;
        bool cycle;
        bool leaves_calls_alone;
    };
    const Case cases[] = {
        {"softphone_poll_inbound", true, true},        {"softphone_incoming_ids", true, true},
        {"softphone_call_control", true, true},        {"softphone_registration_status", false, true},
        {"softphone_call_audio_levels", false, true},  {"softphone_media_stats", false, true},
        {"softphone_qos_report", false, true},         {"softphone_mute", false, false},
        {"softphone_dial", false, false},              {"softphone_answer", false, false},
        {"softphone_history", false, false},           {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_cycle_command(c.name), c.cycle) << c.name;
        EXPECT_EQ(leaves_calls_alone(c.name), c.leaves_calls_alone) << c.name;
        EXPECT_EQ(is_status_read(c.name), c.name == std::string_view("softphone_registration_status")) << c.name;
    }
}

}  // namespace
}  // namespace vyn::desktop::platform
