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

TEST(SettledCycle, WhichReadsTheCycleHoldsAndWhichLeaveItStanding) {
    struct Case {
        const char* name;
        bool cycle;
        bool leaves_calls_alone;
    };
    const Case cases[] = {
        {"softphone_poll_inbound", true, true},        {"softphone_incoming_ids", true, true},
        {"softphone_call_control", true, true},        {"softphone_registration_status", false, true},
        {"softphone_dial", false, false},              {"softphone_answer", false, false},
        {"softphone_history", false, false},           {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_cycle_command(c.name), c.cycle) << c.name;
        EXPECT_EQ(leaves_calls_alone(c.name), c.leaves_calls_alone) << c.name;
    }
}

}  // namespace
}  // namespace vyn::desktop::platform
