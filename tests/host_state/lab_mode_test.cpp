#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/lab/lab_mode.hpp"

namespace vyn::desktop {
namespace {

TEST(LabMode, AnyLabSwitchWithAValueEvenEmptyOwnsTheEngine) {
    struct Case {
        std::vector<std::string> args;
        bool active;
    };
    const std::vector<Case> cases = {
        {{"softphone"}, false},
        {{"softphone", "--lab-journey="}, true},
        {{"softphone", "--minimized", "--lab-outbound=plan.json"}, true},
        {{"softphone", "--lab-inbound=x"}, true},
        {{"softphone", "--lab-journey"}, false},
        {{"softphone", "-lab-journey=x"}, false},
        {{"softphone", "x--lab-journey=x"}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(lab_mode_active(c.args), c.active) << c.args.back();
}

}  // namespace
}  // namespace vyn::desktop
