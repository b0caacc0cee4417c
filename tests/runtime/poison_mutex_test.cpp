#include "core/runtime/poison_mutex.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace vyn::runtime {
namespace {

TEST(PoisonMutexTest, ExceptionInsideWithLockPoisonsForGood) {
    PoisonMutex<std::vector<int>> m;
    EXPECT_THROW((void)m.with_lock([](std::vector<int>& v) {
        v.push_back(1);
        throw std::runtime_error("half done");
    }),
                 std::runtime_error);
    EXPECT_TRUE(m.is_poisoned());
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto locked = m.lock();
        ASSERT_FALSE(locked);
        EXPECT_EQ(locked.error().message(), "poisoned lock: another task failed inside");
    }
    auto with = m.with_lock([](std::vector<int>& v) { return v.size(); });
    ASSERT_FALSE(with);
    EXPECT_EQ(with.error().message(), "poisoned lock: another task failed inside");
}

TEST(PoisonMutexTest, GuardDroppedByUnwindingPoisons) {
    PoisonMutex<int> m(0);
    try {
        auto guard = m.lock();
        **guard = 5;
        throw std::runtime_error("failed while holding");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(m.is_poisoned());
}

TEST(PoisonMutexTest, OrdinaryErrorsDoNotPoison) {
    PoisonMutex<int> m(1);
    auto result = m.with_lock([](int& v) -> std::expected<int, std::string> {
        if (v == 1) return std::unexpected(std::string("refused"));
        return v;
    });
    ASSERT_TRUE(result);
    EXPECT_FALSE(*result);
    EXPECT_FALSE(m.is_poisoned());
    EXPECT_TRUE(m.lock());
}

// A lock taken and released cleanly while another exception unwinds (in a
// destructor during unwinding) is not a failure inside the critical section.
TEST(PoisonMutexTest, CleanUseDuringSomeoneElsesUnwindingDoesNotPoison) {
    PoisonMutex<int> m(0);
    struct TouchOnUnwind {
        PoisonMutex<int>& m;
        ~TouchOnUnwind() {
            if (auto g = m.lock()) **g += 1;
        }
    };
    try {
        TouchOnUnwind touch{m};
        throw std::runtime_error("elsewhere");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(m.is_poisoned());
    EXPECT_EQ(**m.lock(), 1);
}

TEST(PoisonMutexTest, PoisonedLockCanBeUsedAllTheSame) {
    PoisonMutex<int> m(10);
    EXPECT_THROW((void)m.with_lock([](int& v) {
        v = 11;
        throw std::logic_error("bug");
    }),
                 std::logic_error);
    auto locked = m.lock();
    ASSERT_FALSE(locked);
    auto guard = std::move(locked.error()).into_guard();
    EXPECT_EQ(*guard, 11);
}

TEST(PoisonMutexTest, DataLessLockPoisonsToo) {
    PoisonMutex<> m;
    EXPECT_THROW((void)m.with_lock([](auto&) { throw std::runtime_error("x"); }),
                 std::runtime_error);
    EXPECT_FALSE(m.lock());
}

}  // namespace
}  // namespace vyn::runtime
