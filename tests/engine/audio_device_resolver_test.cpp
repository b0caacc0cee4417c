#include "core/engine/audio_device_resolver.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "tests/support/eventually.hpp"

namespace vyn::engine {
namespace {

using namespace std::chrono_literals;

// A resolver whose answers the test lets go one question at a time.
struct GatedResolver {
    std::shared_ptr<std::promise<void>> gate = std::make_shared<std::promise<void>>();
    std::shared_future<void> opened = gate->get_future().share();
    std::shared_ptr<std::atomic<int>> asked = std::make_shared<std::atomic<int>>(0);

    AudioDeviceResolver resolver() const {
        return [opened = opened, asked = asked](const std::optional<std::string>& selected) {
            ++*asked;
            opened.wait();
            return std::optional<std::string>("dev " + selected.value_or("-"));
        };
    }
};

TEST(AudioDeviceResolverSlot, AnswersWithinTheBudgetOrNotAtAll) {
    AudioDeviceResolverSlot slot;
    EXPECT_EQ(slot.resolve("A", 10ms), std::nullopt) << "no resolver installed";

    slot.install([](const std::optional<std::string>& selected) { return selected; });
    EXPECT_EQ(slot.resolve("A"), "A");
    EXPECT_EQ(slot.resolve(std::nullopt), std::nullopt);
    slot.install([](const std::optional<std::string>&) { return std::optional<std::string>(); });
    EXPECT_EQ(slot.resolve("A"), std::nullopt) << "no device fits";
    slot.install({});
    EXPECT_EQ(slot.resolve("A", 10ms), std::nullopt) << "resolver removed";
}

TEST(AudioDeviceResolverSlot, AStalledServerIsAskedOnceAndItsLateAnswerDropped) {
    AudioDeviceResolverSlot slot;
    GatedResolver gated;
    slot.install(gated.resolver());
    EXPECT_EQ(slot.resolve("A", 20ms), std::nullopt);
    // While that question is open no second thread waits on the server.
    EXPECT_EQ(slot.resolve("B", 20ms), std::nullopt);
    // The first question's thread may reach the server only after both answers.
    EXPECT_TRUE(test::eventually([&] { return gated.asked->load() == 1; }));
    EXPECT_EQ(gated.asked->load(), 1);

    gated.gate->set_value();
    // Once it has answered, the next question is asked again; the late "dev A" is never handed out.
    std::optional<std::string> answer;
    for (int i = 0; i < 5000 && !answer; ++i) {
        answer = slot.resolve("C", 100ms);
        if (!answer) std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(answer, "dev C");
    EXPECT_EQ(gated.asked->load(), 2);
}

TEST(AudioDeviceResolverSlot, GoesAwayWhileTheServerStillHoldsAQuestion) {
    GatedResolver gated;
    {
        AudioDeviceResolverSlot slot;
        slot.install(gated.resolver());
        EXPECT_EQ(slot.resolve("A", 10ms), std::nullopt);
    }
    // The asking thread outlives the slot and ends on its own state.
    gated.gate->set_value();
    EXPECT_TRUE(test::eventually([&] { return gated.asked->load() == 1; }));
}

}  // namespace
}  // namespace vyn::engine
