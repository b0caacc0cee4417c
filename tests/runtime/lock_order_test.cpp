/*
 * Checks the record of locks held by each thread and the detection of two locks taken in opposite
 * orders. OrderedMutex and HeldLockMark enter a name while they are held; the tests read the names
 * of the calling thread and the reversals collected from all threads. The collected order and the
 * handler outlast a single test, so the fixture resets both when a test ends.
 */
#include "core/runtime/lock_order.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace vyn::runtime {
namespace {

class LockOrderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp at once and the test body is not run, but TearDown still
        // is.
        if (!lock_order_recorded()) GTEST_SKIP() << "this build does not record locks";
        clear_lock_order();
    }
    void TearDown() override {
        // The reversal test installs a handler that refers to a local vector, so it must not stay
        // installed once that test is over.
        set_lock_reversal_handler({});
        clear_lock_order();
    }
};

TEST_F(LockOrderTest, HeldLocksAreListedOldestFirstAndDroppedOnRelease) {
    OrderedMutex<> table("table");
    OrderedMutex<> capture("capture");
    {
        const std::lock_guard a(table);
        const std::lock_guard b(capture);
        EXPECT_EQ(held_lock_names(), (std::vector<std::string>{"table", "capture"}));
        EXPECT_TRUE(holds_lock("table"));
    }
    EXPECT_TRUE(held_lock_names().empty());
    // Another thread's locks are its own.
    const std::lock_guard a(table);
    std::thread([] { EXPECT_TRUE(held_lock_names().empty()); }).join();
}

TEST_F(LockOrderTest, OutOfOrderReleaseKeepsTheOtherLock) {
    OrderedMutex<> first("first");
    OrderedMutex<> second("second");
    std::unique_lock a(first);
    std::unique_lock b(second);
    // The older lock goes first, so the record must drop that very entry and not simply the newest
    // one.
    a.unlock();
    EXPECT_EQ(held_lock_names(), (std::vector<std::string>{"second"}));
}

TEST_F(LockOrderTest, AReversalOnAnyThreadIsRecordedAndReported) {
    OrderedMutex<> table("table");
    OrderedMutex<> slot("slot");
    std::vector<LockReversal> seen;
    set_lock_reversal_handler([&](const LockReversal& r) { seen.push_back(r); });
    {
        // This scope sets the order, table before slot. One order alone is no reversal.
        const std::scoped_lock both(table);
        const std::lock_guard inner(slot);
    }
    EXPECT_TRUE(lock_reversals().empty());
    std::thread([&] {
        // Now slot is held while table is taken. The two scopes do not overlap in time, so nothing
        // can deadlock; the opposite order alone must be reported.
        const std::lock_guard outer(slot);
        const std::lock_guard inner(table);
    }).join();
    ASSERT_EQ(lock_reversals().size(), 1u);
    EXPECT_EQ(lock_reversals()[0].held, "slot");
    EXPECT_EQ(lock_reversals()[0].taken, "table");
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(LockOrderTest, TwoLocksOfOneKindAndMarkedRegionsCount) {
    OrderedMutex<> one("entry capture");
    OrderedMutex<> two("entry capture");
    {
        const std::lock_guard a(one);
        // Both mutexes share one name, and nesting them must not be reported as a reversal of that
        // name against itself.
        const std::lock_guard b(two);
    }
    EXPECT_TRUE(lock_reversals().empty());
    {
        const HeldLockMark mark("EngineState");
        EXPECT_TRUE(holds_lock("EngineState"));
    }
    EXPECT_FALSE(holds_lock("EngineState"));
}

}  // namespace
}  // namespace vyn::runtime
