/*
 * Pushes capture frames at the engine's media bridge by hand and checks what it does with each
 * one. A test puts a session in the engine's table in a chosen state, pushes under the call's id,
 * then reads the error text, the session's counters and its queue. Fixture and bridge share one
 * engine, so a session added after the bridge was made is found by the next push. The io_context
 * is never run here, so nothing depends on work posted to it.
 */
#include "core/engine/media_bridge.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

namespace vyn::engine {
namespace {

class MediaBridgeTest : public ::testing::Test {
  protected:
    // The two flags choose how far a push gets: not started, the frame is parked; started without
    // a peer, it is refused; with both, it can reach the capture queue. The test keeps shared
    // ownership, so it can still change the session's flags after the engine's table holds it.
    std::shared_ptr<media::MediaSession> add_session(const std::string& call_id, bool started, bool peer) {
        auto session = std::make_shared<media::MediaSession>(io.get_executor(), 60);
        session->started = started;
        if (peer) {
            session->shared->peer_filter.with([](media::MediaPeerFilter& f) {
                f.learned_peer = asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 40000);
            });
        }
        engine->media_sessions.with([&](MediaSessionMap& map) { map.insert_or_assign(call_id, session); });
        return session;
    }
    // Returns a copy, so a later push does not change it; call again after each push that matters.
    static media::MediaStatsSnapshot stats(const media::MediaSession& s) {
        return s.shared->stats.with([](const media::MediaStatsSnapshot& v) { return v; });
    }

    // Order matters: the engine is built from io's executor and the bridge from the engine, and
    // destruction runs the other way round.
    asio::io_context io;
    SharedEngine engine = std::make_shared<EngineCore>(io.get_executor());
    SharedMediaBridge bridge = engine_media_bridge(engine);
    std::vector<std::int16_t> frame = std::vector<std::int16_t>(320, 9);
};

TEST_F(MediaBridgeTest, NoSessionStampsThePendingFrameAndNamesTheCall) {
    EXPECT_EQ(bridge->media_bridge_push("c1", frame).error(), "no media session for call c1");
    // at() throws when the refused push left no entry, so this line also checks that one was made.
    const auto first = engine->pending_capture_frames.with([](auto& p) { return p.at("c1"); });
    EXPECT_EQ(bridge->media_bridge_push("c1", frame).error(), "no media session for call c1");
    const auto second = engine->pending_capture_frames.with([](auto& p) { return p.at("c1"); });
    EXPECT_GE(second, first);  // the latest push's instant
}

TEST_F(MediaBridgeTest, BeforeTheMediaStartsOnlyTheNewestFrameIsParked) {
    const auto session = add_session("c1", false, false);
    // Set before the pushes, since the parked frame must carry the generation the session had when
    // it was pushed.
    session->shared->capture_generation = 4;
    ASSERT_TRUE(bridge->media_bridge_push("c1", frame));
    // Filled with 11 where the first frame holds 9, so the comparison below shows which of the two
    // was kept.
    const std::vector<std::int16_t> newer(320, 11);
    ASSERT_TRUE(bridge->media_bridge_push("c1", newer));
    session->pending_frame.with([&](media::MediaSession::PendingFrame& p) {
        EXPECT_EQ(p.generation, 4u);
        EXPECT_EQ(*p.samples, newer);
    });
    // Both pushes count as offered, although only one frame is still parked.
    EXPECT_EQ(stats(*session).capture_frames_offered, 2u);
    EXPECT_TRUE(session->shared->timing_marks.with([](auto& m) { return m.capture_first_frame.has_value(); }));
}

TEST_F(MediaBridgeTest, RefusalsAndHoldAreCountedAsTheSessionSees) {
    const auto not_ready = add_session("a", true, false);
    EXPECT_EQ(bridge->media_bridge_push("a", frame).error(), "remote RTP endpoint is not ready");
    EXPECT_EQ(stats(*not_ready).capture_frames_offered, 1u);
    EXPECT_EQ(stats(*not_ready).capture_frames_refused, 1u);

    // A held call: offered grows, nothing else.
    const auto held = add_session("h", true, true);
    held->shared->paused = true;
    ASSERT_TRUE(bridge->media_bridge_push("h", frame));
    const auto h = stats(*held);
    EXPECT_EQ(h.capture_frames_offered, 1u);
    // The counters are unsigned, so a zero sum means that each of the three is zero.
    EXPECT_EQ(h.capture_frames_produced + h.capture_frames_dropped + h.capture_frames_refused, 0u);
    EXPECT_EQ(held->shared->capture_queue.size(), 0u);

    // A full queue to a receiving remote counts produced, dropped and refused.
    const auto full = add_session("f", true, true);
    // Fills the queue exactly to its capacity; the push after the loop is the first one without
    // room.
    for (std::size_t i = 0; i < media::capture_queue_frames; ++i) ASSERT_TRUE(bridge->media_bridge_push("f", frame));
    EXPECT_EQ(bridge->media_bridge_push("f", frame).error(),
              "capture frame queue rejected input: no available capacity");
    const auto f = stats(*full);
    // The frame that found no room counts as produced too, and then as dropped and refused:
    // capacity + 1 produced, 1 dropped, 1 refused.
    EXPECT_EQ(f.capture_frames_produced, media::capture_queue_frames + 1);
    EXPECT_EQ(f.capture_frames_dropped, 1u);
    EXPECT_EQ(f.capture_frames_refused, 1u);

    // A remote on hold (sendonly/inactive) is not receiving: only the refusal counts.
    const auto remote_hold = add_session("r", true, true);
    remote_hold->shared->remote_hold = true;
    // A closed queue refuses the very first push, so there is no need to fill it.
    remote_hold->shared->capture_queue.close();
    EXPECT_EQ(bridge->media_bridge_push("r", frame).error(), "capture frame queue rejected input: channel closed");
    const auto r = stats(*remote_hold);
    EXPECT_EQ(r.capture_frames_produced, 0u);
    EXPECT_EQ(r.capture_frames_refused, 1u);

    // The queue of "f" is still full, yet the error names the stopped session: stop takes
    // precedence over the lack of room.
    full->shared->stop = true;
    EXPECT_EQ(bridge->media_bridge_push("f", frame).error(), "media session is not running");
}

TEST_F(MediaBridgeTest, DeviceOpenStampsTheSessionOrWaitsForIt) {
    bridge->media_bridge_note_device_open("later");
    EXPECT_TRUE(engine->pending_device_open.with([](auto& p) { return p.contains("later"); }));
    const auto session = add_session("now", false, false);
    bridge->media_bridge_note_device_open("now");
    EXPECT_FALSE(engine->pending_device_open.with([](auto& p) { return p.contains("now"); }));
}

}  // namespace
}  // namespace vyn::engine
