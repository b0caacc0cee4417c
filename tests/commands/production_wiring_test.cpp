// The production wiring binds the bodies the table's rows carry, and nothing else: a
// command whose body lives above the commands floor answers "Command X not found" until
// the desktop integration binds it.

#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "desktop/commands/command_table.hpp"
#include "desktop/commands/production_wiring.hpp"
#include "tests/commands/command_harness.hpp"

namespace vyn::desktop::commands::test {
namespace {

// The commands the desktop integration binds (desktop/setup).
const std::set<std::string_view> kBoundAbove = {
    "desktop_info",          "take_dial_link",        "take_launch_link",     "take_meeting_link",
    "open_system_settings",  "set_global_shortcut",   "clear_global_shortcut", "get_global_shortcuts",
    "get_launch_at_login",   "set_launch_at_login",
};

TEST(ProductionWiring, BindsEveryBodyOfTheTableAndNothingElse) {
    const auto wiring = production_wiring();
    const auto unbound = wiring.unbound_names();
    EXPECT_EQ(std::set<std::string_view>(unbound.begin(), unbound.end()), kBoundAbove);
}

TEST(ProductionWiring, ANameWithoutItsRoutineAnswersNotFound) {
    CommandHarness harness(production_wiring());
    for (const auto name : kBoundAbove) {
        auto sent = harness.send(std::string(name));
        EXPECT_FALSE(sent.known) << name;
        EXPECT_EQ(error_of(sent.wait()), "Command " + std::string(name) + " not found") << name;
    }
}

}  // namespace
}  // namespace vyn::desktop::commands::test
