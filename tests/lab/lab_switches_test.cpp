/*
 * Checks how the lab switches are read from a command line. A table runs the three value readers
 * and lab_mode_active over the same argument lists; a second test stores a command line with
 * remember_command_line and then asks the overloads that take no arguments. A missing switch and
 * an empty value stay distinct: "--lab-journey=" gives an empty string and still turns lab mode
 * on.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/lab/lab_mode.hpp"

namespace vyn::desktop {
namespace {

TEST(LabSwitches, ReadersTakeTheFirstExactPrefix) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        // An empty pair of braces in a row means nullopt, so the switch was not found. Only the
        // prefix is cut from a match, which is why "--lab-outbound=o=2" gives "o=2".
        std::optional<std::string> journey, outbound, inbound;
        bool active;
    };
    const std::vector<Case> cases = {
        {"none", {"softphone"}, {}, {}, {}, false},
        {"empty value", {"softphone", "--lab-journey="}, "", {}, {}, true},
        {"twice: the first wins", {"softphone", "--lab-inbound=/a.json", "--lab-inbound=/b.json"}, {}, {}, "/a.json", true},
        {"wrong case", {"softphone", "--Lab-Journey=/p.json", "--LAB-OUTBOUND=/o.json"}, {}, {}, {}, false},
        {"value as the next argument", {"softphone", "--lab-outbound", "/o.json"}, {}, {}, {}, false},
        {"prefix inside another argument", {"softphone", "x--lab-journey=/p.json"}, {}, {}, {}, false},
        {"--lab-visible alone", {"softphone", "--lab-visible"}, {}, {}, {}, false},
        {"--lab-visible with a value", {"softphone", "--lab-visible=x"}, {}, {}, {}, false},
        {"all three", {"softphone", "--lab-inbound=i", "--lab-journey=j", "--lab-outbound=o=2"}, "j", "o=2", "i", true},
        {"program path counts", {"--lab-journey=first"}, "first", {}, {}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lab_journey_arg(c.args), c.journey) << c.what;
        EXPECT_EQ(lab_outbound_arg(c.args), c.outbound) << c.what;
        EXPECT_EQ(lab_inbound_arg(c.args), c.inbound) << c.what;
        EXPECT_EQ(lab_mode_active(c.args), c.active) << c.what;
    }
}

TEST(LabSwitches, RememberedCommandLineAnswersTheProcessReaders) {
    remember_command_line({"softphone", "--lab-outbound=/o.json"});
    EXPECT_TRUE(lab_mode_active());
    EXPECT_EQ(lab_outbound_arg(), "/o.json");
    EXPECT_EQ(lab_journey_arg(), std::nullopt);
    // The second call replaces the remembered line instead of adding to it, so the outbound switch
    // no longer counts.
    remember_command_line({"softphone"});
    EXPECT_FALSE(lab_mode_active());
}

}  // namespace
}  // namespace vyn::desktop
