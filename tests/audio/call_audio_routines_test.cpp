#include "desktop/audio/routines/call_audio_routines.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <future>
#include <latch>
#include <thread>

#include "core/engine/records/call_table.hpp"
#include "desktop/audio/fake/fake_call_audio_backend.hpp"
#include "desktop/audio/native_call_audio_backend.hpp"
#include "desktop/platform/audio_host/fake/fake_audio_host.hpp"

namespace vyn::audio {
namespace {

using ::testing::ElementsAre;

class CallAudioRoutines : public ::testing::Test {
  protected:
    std::shared_ptr<FakeCallAudioBackend> backend = std::make_shared<FakeCallAudioBackend>();
    desktop::EngineState state{backend, nullptr};
};

TEST_F(CallAudioRoutines, StartsOnceAndReleasesWhatItStarted) {
    EXPECT_EQ(start_call_audio_once(state, nullptr, "c1"), std::nullopt);
    EXPECT_EQ(start_call_audio_once(state, nullptr, "c1"), std::nullopt);  // already started: no second start
    EXPECT_THAT(backend->operations(), ElementsAre("start_call_audio"));
    release_call_audio(state, "c1");
    EXPECT_THAT(backend->operations(), ElementsAre("start_call_audio", "stop_call_audio"));
    release_call_audio(state, "c1");  // nothing left to release
    EXPECT_EQ(backend->operations().size(), 2u);
}

// A failed start leaves no dead entry behind: the release stops it, and the next
// dial's warm-up starts.
TEST_F(CallAudioRoutines, AFailedStartIsStoppedAtTheRelease) {
    backend->fail_starts_with("native audio streams did not start within 5s");
    EXPECT_EQ(start_call_audio_once(state, nullptr, "c1"), "native audio streams did not start within 5s");
    EXPECT_THAT(backend->operations(), ElementsAre("start_call_audio", "mark_call_audio_failed"));
    EXPECT_THAT(backend->entries(), ElementsAre("c1"));
    release_call_audio(state, "c1");
    EXPECT_TRUE(backend->entries().empty());
    backend->start_audio_warm_up(nullptr, false);
    EXPECT_TRUE(backend->warm_up_running());
}

// Dial and answer may race on one call: the second caller finds the id taken while
// the first is still inside the backend's start, and does not start it again.
TEST_F(CallAudioRoutines, TwoThreadsStartTheAudioOnce) {
    std::latch inside_start(1);
    std::promise<void> let_go;
    auto gate = let_go.get_future().share();
    backend->on_call([&](const RecordedBackendCall& call) {
        if (call.operation != "start_call_audio") return;
        inside_start.count_down();
        gate.wait();
    });
    std::optional<std::string> first_result = "not run";
    std::jthread first([&] { first_result = start_call_audio_once(state, nullptr, "c1"); });
    inside_start.wait();
    EXPECT_EQ(start_call_audio_once(state, nullptr, "c1"), std::nullopt);
    let_go.set_value();
    first.join();
    EXPECT_EQ(first_result, std::nullopt);
    EXPECT_THAT(backend->operations(), ElementsAre("start_call_audio"));
    EXPECT_EQ(desktop::lock_pending_audio_calls(state)->count("c1"), 1u);
}

// Many callers let go together: still one start.
TEST_F(CallAudioRoutines, ManyRacingCallersStartTheAudioOnce) {
    constexpr int kCallers = 8;
    std::latch go(kCallers);
    {
        std::vector<std::jthread> callers;
        for (int i = 0; i < kCallers; ++i) {
            callers.emplace_back([&] {
                go.arrive_and_wait();
                start_call_audio_once(state, nullptr, "c1");
            });
        }
    }
    EXPECT_THAT(backend->operations(), ElementsAre("start_call_audio"));
}

// A failed start gives the id back: the next attempt asks the backend again, and the
// release after it stops the call once.
TEST_F(CallAudioRoutines, AfterAFailedStartTheNextAttemptStartsAgain) {
    backend->fail_starts_with("native audio streams did not start within 5s");
    EXPECT_EQ(start_call_audio_once(state, nullptr, "c1"), "native audio streams did not start within 5s");
    EXPECT_EQ(desktop::lock_pending_audio_calls(state)->count("c1"), 0u);
    EXPECT_EQ(desktop::lock_failed_audio_calls(state)->count("c1"), 1u);
    const auto calls = backend->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].operation, "mark_call_audio_failed");
    EXPECT_THAT(calls[1].args, ElementsAre("c1"));

    backend->fail_starts_with(std::nullopt);
    EXPECT_EQ(start_call_audio_once(state, nullptr, "c1"), std::nullopt);
    EXPECT_EQ(start_call_audio_once(state, nullptr, "c1"), std::nullopt);
    EXPECT_THAT(backend->operations(), ElementsAre("start_call_audio", "mark_call_audio_failed", "start_call_audio"));
    release_call_audio(state, "c1");
    EXPECT_THAT(backend->operations(),
                ElementsAre("start_call_audio", "mark_call_audio_failed", "start_call_audio", "stop_call_audio"));
    EXPECT_TRUE(desktop::lock_failed_audio_calls(state)->empty());
    EXPECT_TRUE(backend->entries().empty());
}

TEST_F(CallAudioRoutines, TheLinkedCallGetsTheMicrophoneAndThePairGoes) {
    (*desktop::lock_attended_pairs(state))["held"] = "consult";
    start_call_audio_once(state, nullptr, "consult");
    backend->clear_calls();
    release_call_audio(state, "consult");
    const auto calls = backend->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].operation, "move_capture_to_call");
    EXPECT_THAT(calls[0].args, ElementsAre("consult", "held"));
    EXPECT_EQ(calls[1].operation, "stop_call_audio");
    EXPECT_TRUE((*desktop::lock_attended_pairs(state)).empty());
    // No lock of the host's tables is held across a call into the backend.
    for (const auto& call : calls) EXPECT_TRUE(call.held_locks.empty()) << call.operation;
}

// The same on the real backend: the host refuses the microphone, the start fails,
// and after the release the call table is empty.
TEST(CallAudioRoutinesOnTheBackend, ARefusedMicrophoneLeavesAnEmptyTableAfterTheRelease) {
    auto host = std::make_shared<platform::FakeAudioHost>();
    platform::FakeDevice mic;
    mic.key = "mic";
    mic.name = "Mic";
    mic.direction = AudioDirection::input;
    mic.start_error = "device busy";
    host->add_device(mic);
    NativeBackendSetup setup;
    setup.host = host;
    auto backend = std::make_shared<NativeCallAudioBackend>(setup);
    desktop::EngineState state{backend, nullptr};
    asio::io_context io;
    auto engine = std::make_shared<engine::EngineCore>(io.get_executor());
    engine->calls.with([](engine::CallTable& t) {
        engine::call_table_insert(t, "c1", engine::new_call_snapshot("c1", "sip:bob@127.0.0.1", engine::CallDirection::outbound, 1));
    });
    const auto failure = start_call_audio_once(state, engine, "c1");
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, (R"j({"code":"audio_stream_start_failed","detail":"no input audio device is available (Mic: start microphone capture stream)"})j"))
        << *failure;
    EXPECT_EQ(backend->entry_count(), 1u);
    release_call_audio(state, "c1");
    EXPECT_EQ(backend->entry_count(), 0u);
}

// The held call ending first takes its pair with it; its consultation keeps the
// microphone, so nothing moves.
TEST_F(CallAudioRoutines, AnEndedHeldCallHandsNothingOn) {
    (*desktop::lock_attended_pairs(state))["held"] = "consult";
    release_call_audio(state, "held");
    EXPECT_TRUE(backend->calls().empty());
    EXPECT_TRUE((*desktop::lock_attended_pairs(state)).empty());
}

// A host without a backend runs calls without local audio; the tables still work.
TEST(CallAudioRoutinesWithoutBackend, StartNotesTheCallAndReleaseForgetsIt) {
    desktop::EngineState state{nullptr, nullptr};
    (*desktop::lock_attended_pairs(state))["held"] = "c1";
    EXPECT_EQ(start_call_audio_once(state, nullptr, "c1"), std::nullopt);
    EXPECT_EQ(desktop::lock_pending_audio_calls(state)->count("c1"), 1u);
    release_call_audio(state, "c1");
    EXPECT_TRUE(desktop::lock_pending_audio_calls(state)->empty());
    EXPECT_TRUE(desktop::lock_attended_pairs(state)->empty());
}

}  // namespace
}  // namespace vyn::audio
