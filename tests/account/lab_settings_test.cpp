/*
 * Checks that the lab TURN password is taken from the environment when that holds valid text, even
 * empty text, and otherwise from the build.
 */
#include "desktop/lab/lab_settings.hpp"

#include <gtest/gtest.h>

namespace vyn::desktop {
namespace {

TEST(LabSettings, TurnPasswordDefaultComesFromTheBuild) {
    const auto setting = lab_setting("lab.turn_password");
    ASSERT_TRUE(setting.has_value());
    EXPECT_EQ(*setting, VYN_TEST_LAB_TURN_PASSWORD);
    EXPECT_FALSE(lab_setting("lab.other").has_value());
}

TEST(LabSettings, EnvironmentWinsWhenItIsText) {
    EXPECT_EQ(lab_turn_password(std::string("from-env")), "from-env");
    EXPECT_EQ(lab_turn_password(std::string("")), "");
    EXPECT_EQ(lab_turn_password(std::nullopt), VYN_TEST_LAB_TURN_PASSWORD);
    // The byte 0xFF cannot occur in UTF-8, so this value does not count as text.
    EXPECT_EQ(lab_turn_password(std::string("bad\xFF")), VYN_TEST_LAB_TURN_PASSWORD);
}

}  // namespace
}  // namespace vyn::desktop
