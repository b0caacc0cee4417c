/*
 * Checks the fake call audio backend that other tests can use in place of real devices. Each
 * operation on it is recorded with its arguments and the locks held by the caller, and is then
 * answered from a small per-call state: started, failed with a text, or absent. Setters such as
 * fail_starts_with and set_timing script the answers for the calls that follow, so the order of
 * setter and operation matters. The tests also cover the warm-up state, the lock rules and the
 * hook that runs on each operation.
 */
#include "desktop/audio/fake/fake_call_audio_backend.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "core/runtime/lock_order.hpp"

namespace vyn::audio {
namespace {

using ::testing::ElementsAre;

class FakeBackendTest : public ::testing::Test {
  protected:
    engine::SharedEngine engine() { return std::make_shared<engine::EngineCore>(io.get_executor()); }

    asio::io_context io;
    FakeCallAudioBackend backend;
};

TEST_F(FakeBackendTest, RecordsEveryOperationWithItsArgumentsInOrder) {
    // Calls go through the interface, so the overrides are what gets recorded, while backend
    // itself is used to read the record.
    CallAudioBackend& b = backend;
    b.start_audio_warm_up(engine(), false);
    b.start_ring_watch(engine());
    b.start_call_audio(engine(), "c1");
    b.stop_call_audio("c1");
    // A null engine is accepted and recorded as "no engine". Arguments are kept as text, so only
    // the presence of an engine can be compared.
    b.restart_all_call_audio(nullptr);
    b.call_audio_status("c1");
    b.mark_call_audio_failed("c1");
    b.start_call_audio_from(engine(), "c1", "c2");
    b.move_capture_to_call("c2", "c1");
    b.resume_call_audio(engine(), "c1");
    b.warm_up_open_microphone();
    b.attach_call_capture(engine(), "c3", true);
    b.cancel_audio_warm_up();
    b.call_audio_timing("c3");
    b.flush_ringback_summaries();
    b.ringback_evidence("c3");
    b.set_quality_report_sink(nullptr);

    const auto calls = backend.calls();
    // Stops the test on a wrong count, because the loop below indexes calls by the length of the
    // expected list.
    ASSERT_EQ(calls.size(), 17u);
    const std::vector<std::pair<std::string, std::vector<std::string>>> expected{
        {"start_audio_warm_up", {"engine", "false"}},
        {"start_ring_watch", {"engine"}},
        {"start_call_audio", {"engine", "c1"}},
        {"stop_call_audio", {"c1"}},
        {"restart_all_call_audio", {"no engine"}},
        {"call_audio_status", {"c1"}},
        {"mark_call_audio_failed", {"c1"}},
        {"start_call_audio_from", {"engine", "c1", "c2"}},
        {"move_capture_to_call", {"c2", "c1"}},
        {"resume_call_audio", {"engine", "c1"}},
        {"warm_up_open_microphone", {}},
        {"attach_call_capture", {"engine", "c3", "true"}},
        {"cancel_audio_warm_up", {}},
        {"call_audio_timing", {"c3"}},
        {"flush_ringback_summaries", {}},
        {"ringback_evidence", {"c3"}},
        {"set_quality_report_sink", {"no sink"}},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(calls[i].operation, expected[i].first) << i;
        EXPECT_EQ(calls[i].args, expected[i].second) << i;
    }
}

TEST_F(FakeBackendTest, AnswersLikeTheBackend) {
    EXPECT_EQ(backend.call_audio_status("none"), (CallAudioStatus{false, "native audio streams are not active"}));

    // A start returns nullopt on success and the failure text otherwise.
    EXPECT_EQ(backend.start_call_audio(engine(), "c1"), std::nullopt);
    EXPECT_EQ(backend.call_audio_status("c1"), (CallAudioStatus{true, std::nullopt}));

    // Affects starts from here on. The entry of c1, already started, stays active until it is
    // marked as failed.
    backend.fail_starts_with("native audio streams did not start within 5s");
    EXPECT_EQ(backend.start_call_audio(engine(), "c2"), "native audio streams did not start within 5s");
    backend.mark_call_audio_failed("c2");  // the earlier text wins
    EXPECT_EQ(backend.call_audio_status("c2"),
              (CallAudioStatus{false, "native audio streams did not start within 5s"}));
    // c1 has no earlier failure text, so the default one is filled in, unlike c2 above.
    backend.mark_call_audio_failed("c1");
    EXPECT_EQ(backend.call_audio_status("c1"), (CallAudioStatus{false, "the microphone could not be opened"}));
    // A failed start or a failure mark leaves the entry in place. Only stopping the call removes
    // it.
    EXPECT_THAT(backend.entries(), ElementsAre("c1", "c2"));
    backend.stop_call_audio("c1");
    backend.stop_call_audio("c2");
    EXPECT_TRUE(backend.entries().empty());

    EXPECT_EQ(backend.call_audio_timing("c1"), std::nullopt);
    CaptureTiming timing;
    timing.frames_pushed = 3;
    // Timing can be set for a call that has no entry, since c1 was stopped above.
    backend.set_timing("c1", timing);
    EXPECT_EQ(backend.call_audio_timing("c1")->frames_pushed, 3u);
    EXPECT_EQ(backend.ringback_evidence("c1"), std::nullopt);
    backend.set_ringback_evidence("c1", "mode=Tone");
    EXPECT_EQ(backend.ringback_evidence("c1"), "mode=Tone");
    // Flushing also discards the stored evidence, so it has to be read before this point.
    backend.flush_ringback_summaries();
    EXPECT_EQ(backend.ringback_evidence("c1"), std::nullopt);

    EXPECT_FALSE(backend.attach_call_capture(engine(), "c1", false));
    backend.set_attach_result(true);
    EXPECT_TRUE(backend.attach_call_capture(engine(), "c1", false));
    EXPECT_FALSE(backend.move_capture_to_call("a", "b"));
    backend.set_move_result(true);
    EXPECT_TRUE(backend.move_capture_to_call("a", "b"));
}

TEST_F(FakeBackendTest, WarmUpStartsOnlyWithoutCallsAndOnce) {
    // With true, the warm-up is running but the capture is not yet prepared. It takes a separate
    // warm_up_open_microphone to get there, and cancelling resets both.
    backend.start_audio_warm_up(engine(), true);
    EXPECT_TRUE(backend.warm_up_running());
    EXPECT_FALSE(backend.capture_prepared());  // an incoming call waits for the answer
    backend.warm_up_open_microphone();
    EXPECT_TRUE(backend.capture_prepared());
    backend.cancel_audio_warm_up();
    EXPECT_FALSE(backend.warm_up_running());
    EXPECT_FALSE(backend.capture_prepared());

    // The entry this creates for c1 is what keeps the next warm-up from starting.
    backend.start_call_audio(engine(), "c1");
    backend.start_audio_warm_up(engine(), false);
    EXPECT_FALSE(backend.warm_up_running());
}

TEST_F(FakeBackendTest, RecordsHeldLocksAndForbiddenOnes) {
    if (!runtime::lock_order_recorded()) GTEST_SKIP() << "this build does not record locks";
    // The list names the operations that are allowed while the lock is held. stop_call_audio is
    // not in it, so it becomes the single violation below.
    backend.forbid_lock("EngineState", {"start_audio_warm_up", "start_ring_watch"});
    runtime::OrderedMutex<> engine_state("EngineState");
    {
        const std::lock_guard lock(engine_state);
        backend.start_audio_warm_up(engine(), false);
        backend.start_ring_watch(engine());
        backend.stop_call_audio("c1");
    }
    backend.call_audio_status("c1");
    const auto calls = backend.calls();
    EXPECT_THAT(calls[0].held_locks, ElementsAre("EngineState"));
    // Index 3 is call_audio_status, made after the block has released the lock: two starts, one
    // stop, then the status.
    EXPECT_TRUE(calls[3].held_locks.empty());
    EXPECT_THAT(backend.lock_violations(), ElementsAre(BackendLockViolation{"stop_call_audio", "EngineState"}));
}

TEST_F(FakeBackendTest, HookRunsOnTheCallersThreadWithoutTheFakesLock) {
    std::vector<std::string> seen;
    backend.on_call([&](const RecordedBackendCall& call) {
        seen.push_back(call.operation);
        if (call.operation == "stop_call_audio") {
            // The fake is usable from inside the hook.
            EXPECT_EQ(backend.operations().back(), "stop_call_audio");
        }
    });
    backend.stop_call_audio("x");
    // Replaces the first hook, so seen keeps its single entry. An exception from the hook passes
    // through the fake to whoever called the operation.
    backend.on_call([](const RecordedBackendCall&) { throw std::runtime_error("engine operation failed"); });
    EXPECT_THROW(backend.cancel_audio_warm_up(), std::runtime_error);
    EXPECT_THAT(seen, ElementsAre("stop_call_audio"));
}

}  // namespace
}  // namespace vyn::audio
