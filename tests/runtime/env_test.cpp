/*
 * Checks that MapEnv answers from its own entries alone, and that ScopedEnv puts it in place of
 * the process environment until the scope ends.
 */
#include "core/runtime/env.hpp"

#include <gtest/gtest.h>

namespace vyn::runtime {
namespace {

TEST(EnvTest, MapEnvAnswersOnlyWhatItHolds) {
    MapEnv env{{"HOME", "/home/test"}, {"EMPTY", ""}};
    EXPECT_EQ(env.get("HOME"), std::optional<std::string>("/home/test"));
    EXPECT_EQ(env.get("EMPTY"), std::optional<std::string>(""));  // set but empty is not unset
    EXPECT_EQ(env.get("PATH"), std::nullopt);
    env.unset("HOME");
    EXPECT_EQ(env.get("HOME"), std::nullopt);
}

TEST(EnvTest, ScopedEnvReplacesTheProcessEnvironment) {
    MapEnv env{{"VYN_ONLY_IN_TEST", "1"}};
    {
        ScopedEnv installed(env);
        EXPECT_EQ(current_env().get("VYN_ONLY_IN_TEST"), std::optional<std::string>("1"));
        // PATH is normally set for a process, so nullopt here shows that lookups do not fall
        // through to the real environment.
        EXPECT_EQ(current_env().get("PATH"), std::nullopt);
    }
    EXPECT_EQ(current_env().get("VYN_ONLY_IN_TEST"), std::nullopt);
}

}  // namespace
}  // namespace vyn::runtime
