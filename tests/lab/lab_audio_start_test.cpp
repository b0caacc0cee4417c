/*
 * Checks how a call's audio is started, using a fake backend that records the operations it is
 * asked for. The fixture wires one engine state to that backend. Tests choose the outcome by
 * setting the failure text a start returns, then compare the recorded operations and their
 * arguments. A set of pending call ids, kept in the state, lets a call's audio start once, and a
 * failed start takes its id out again. Poisoning the engine lock shows that the routines give up
 * before they reach the backend.
 */
#include <chrono>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/engine/softphone_engine.hpp"
#include "desktop/audio/routines/call_audio_start.hpp"
#include "desktop/host_state/engine_state.hpp"
#include "desktop/audio/fake/fake_call_audio_backend.hpp"
#include "desktop/audio/routines/call_audio_routines.hpp"

namespace vyn::desktop {
namespace {

using ::testing::ElementsAre;

class LabAudioStart : public ::testing::Test {
  protected:
    // Declared before state, because members are initialised in declaration order and state is
    // built from this pointer. The test keeps its own share so it can set failures and read the
    // records.
    std::shared_ptr<audio::FakeCallAudioBackend> backend = std::make_shared<audio::FakeCallAudioBackend>();
    EngineState state{backend, std::make_unique<engine::SoftphoneEngine>(1)};

    // The throw unwinds through the live guard, which leaves the lock poisoned for later users.
    // Catching the exception here lets the test go on and look at how they react.
    void poison_engine_mutex() {
        try {
            auto guard = state.engine.lock();
            throw std::runtime_error("a task failed while it held the engine");
        } catch (const std::runtime_error&) {
        }
    }
};

TEST_F(LabAudioStart, StatusReportWrapsAnythingButAJsonObjectWithATextCode) {
    struct Case {
        std::string failure;
        std::string report;
    };
    const std::vector<Case> cases = {
        {R"({ "detail": "x",  "code": "no_input_device" })", R"({ "detail": "x",  "code": "no_input_device" })"},
        {R"({"code":7})", R"({"code":"audio_stream_start_failed","detail":"{\"code\":7}"})"},
        {R"(["code"])", R"({"code":"audio_stream_start_failed","detail":"[\"code\"]"})"},
        {"device \"busy\"\\\x01", R"({"code":"audio_stream_start_failed","detail":"device \"busy\"\\\u0001"})"},
    };
    int call = 0;
    for (const auto& c : cases) {
        backend->fail_starts_with(c.failure);
        const std::string id = "c" + std::to_string(++call);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(audio_start_status_json(state, id), c.report) << c.failure;
        // Standard error gets the raw failure text on one line, not the wrapped JSON.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "native audio startup failed: " + c.failure + "\n");
    }
}

TEST_F(LabAudioStart, StatusReportIsSilentForAStartedCallAndPlainWhenPoisoned) {
    EXPECT_EQ(audio_start_status_json(state, "c1"), std::nullopt);
    // A backend start would fail from here on, so an empty result for c1 also shows that the
    // backend was not asked again.
    backend->fail_starts_with("device busy");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(audio_start_status_json(state, "c1"), std::nullopt);  // started before: nothing, no line
    poison_engine_mutex();
    EXPECT_EQ(audio_start_status_json(state, "c2"), "poisoned lock: another task failed inside");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // One start in all: the second c1 stops at the pending set and c2 at the poisoned lock.
    EXPECT_THAT(backend->operations(), ElementsAre("start_call_audio"));
}

TEST_F(LabAudioStart, TwoThreadsStartTheCallsAudioOnce) {
    std::promise<void> second_returned;
    // A shared_future can be copied into the callback, which a plain future cannot. The 30 second
    // limit there keeps a broken run from hanging.
    auto second_done = second_returned.get_future().share();
    backend->on_call([second_done](const audio::RecordedBackendCall& call) {
        // The first start stays inside the backend until the other thread has returned.
        if (call.operation == "start_call_audio") (void)second_done.wait_for(std::chrono::seconds(30));
    });
    std::promise<void> first_inside;
    auto inside = first_inside.get_future();
    std::thread first([&] {
        first_inside.set_value();
        EXPECT_EQ(audio::start_call_audio_once(state, nullptr, "c1"), std::nullopt);
    });
    inside.wait();
    // Wait until the first thread has put the id in the set, then race it.
    while (lock_pending_audio_calls(state)->count("c1") == 0) std::this_thread::yield();
    EXPECT_EQ(audio::start_call_audio_once(state, nullptr, "c1"), std::nullopt);
    // Must come before the join, or the first thread would sit in the backend callback until its
    // 30 seconds are over.
    second_returned.set_value();
    first.join();
    EXPECT_THAT(backend->operations(), ElementsAre("start_call_audio"));
}

TEST_F(LabAudioStart, AFailedStartIsUndoneSoTheNextAttemptCallsTheBackendAgain) {
    backend->fail_starts_with("device busy");
    EXPECT_EQ(audio::start_call_audio_once(state, nullptr, "c1"), "device busy");
    EXPECT_EQ(lock_pending_audio_calls(state)->count("c1"), 0u);
    // Clears the failure text, so the next start succeeds.
    backend->fail_starts_with(std::nullopt);
    EXPECT_EQ(audio::start_call_audio_once(state, nullptr, "c1"), std::nullopt);
    // The middle operation is the undo, and its argument is the failed call's id. The second start
    // gets through only because c1 left the set.
    EXPECT_THAT(backend->operations(), ElementsAre("start_call_audio", "mark_call_audio_failed", "start_call_audio"));
    EXPECT_EQ(backend->calls()[1].args, std::vector<std::string>{"c1"});
}

TEST_F(LabAudioStart, RingingCallIsPreparedThenBoundWithoutSending) {
    notify_audio_backend_call(state, "c1");
    ASSERT_THAT(backend->operations(), ElementsAre("start_audio_warm_up", "attach_call_capture"));
    EXPECT_THAT(backend->calls()[0].args, ElementsAre("engine", "true"));
    // The last argument is the sending flag: a ringing call's capture is attached with sending
    // off.
    EXPECT_THAT(backend->calls()[1].args, ElementsAre("engine", "c1", "false"));
    poison_engine_mutex();
    notify_audio_backend_call(state, "c2");
    EXPECT_EQ(backend->operations().size(), 2u);
}

}  // namespace
}  // namespace vyn::desktop
