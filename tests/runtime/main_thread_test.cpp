#include "core/runtime/main_thread.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace vyn::runtime {
namespace {

// Each case runs in a child process, so the mark never leaks into another test.
TEST(MainThread, OnlyTheMarkedThreadPassesTheCheck) {
    if (!main_thread_checked()) GTEST_SKIP() << "this build does not check the main thread";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::thread([] { assert_main_thread(); }).join();  // nothing marked yet
            mark_main_thread();
            assert_main_thread();
            std::exit(on_main_thread() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_DEATH(
        {
            mark_main_thread();
            std::thread([] { assert_main_thread(); }).join();
        },
        "toolkit called off its main thread in .*main_thread_test");
}

}  // namespace
}  // namespace vyn::runtime
