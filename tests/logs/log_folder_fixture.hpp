#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "core/runtime/clock.hpp"
#include "core/runtime/env.hpp"
#include "tests/support/temp_dir.hpp"

namespace vyn::desktop::logs {

// A private HOME and XDG_STATE_HOME in a temp folder, installed with a manual clock at
// 1700000123 s, so app_log writes where the test reads.
class LogFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto dir = test::TempDir::make("applog");
        ASSERT_TRUE(dir) << dir.error();
        dir_.emplace(std::move(*dir));
        env_.set("HOME", dir_->path().string());
        env_.set("XDG_STATE_HOME", (dir_->path() / "state").string());
    }

    std::filesystem::path folder() const { return dir_->path() / "state" / "tech.tovra.softphone" / "logs"; }
    std::string current() const { return test::read_text_file(folder() / "app.log"); }

    std::optional<test::TempDir> dir_;
    runtime::MapEnv env_;
    runtime::ManualClock clock_{runtime::MonotonicClock::time_point{},
                                runtime::WallTime{std::chrono::seconds{1'700'000'123}}};
    runtime::ScopedEnv scoped_env_{env_};
    runtime::ScopedClock scoped_clock_{clock_};
};

}  // namespace vyn::desktop::logs
