// The production wiring binds only routines that exist: every other name answers
// "Command X not found". Each issue deletes its rows here when its routines land.

#include <map>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "desktop/commands/command_table.hpp"
#include "desktop/commands/production_wiring.hpp"
#include "tests/commands/command_harness.hpp"

namespace vyn::desktop::commands::test {
namespace {

// Command → the issue that still owes its routine.
const std::map<std::string_view, std::string_view> kNotYetLanded = {
    {"desktop_info", "D2"},
    {"take_dial_link", "D2"},
    {"take_launch_link", "D2"},
    {"take_meeting_link", "D2"},
    {"open_system_settings", "D1"},
    {"set_global_shortcut", "D2"},
    {"clear_global_shortcut", "D2"},
    {"get_global_shortcuts", "D2"},
    {"get_launch_at_login", "D2"},
    {"set_launch_at_login", "D2"},
};

TEST(ProductionWiring, BindsEveryLandedRoutineAndNothingElse) {
    const auto wiring = production_wiring();
    std::map<std::string_view, std::string_view> unbound;
    for (auto name : wiring.unbound_names()) {
        auto owner = kNotYetLanded.find(name);
        unbound[name] = owner == kNotYetLanded.end() ? "(bound nowhere, owner unknown)" : owner->second;
    }
    EXPECT_EQ(unbound, kNotYetLanded);
}

TEST(ProductionWiring, ANameWithoutItsRoutineAnswersNotFound) {
    CommandHarness harness(production_wiring());
    for (const auto& [name, owner] : kNotYetLanded) {
        auto sent = harness.send(std::string(name));
        EXPECT_FALSE(sent.known) << name;
        EXPECT_EQ(error_of(sent.wait()), "Command " + std::string(name) + " not found") << owner;
    }
}

}  // namespace
}  // namespace vyn::desktop::commands::test
