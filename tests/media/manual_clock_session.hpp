#pragma once

// A running PCMU session on 127.0.0.1 whose runtime reads a manual clock the test moves,
// and a far end of the test's own that the session has negotiated as its peer.

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "core/media/local_media.hpp"
#include "core/runtime/block_on.hpp"
#include "core/runtime/clock.hpp"
#include "core/runtime/runtime.hpp"

namespace vyn::media::testing {

class ManualClockSession : public ::testing::Test {
  protected:
    runtime::ManualClock clock{runtime::MonotonicClock::time_point{std::chrono::hours(1)}};
    runtime::ScopedClock scoped{clock};
    runtime::Runtime rt{1, "media-manual"};
    std::shared_ptr<MediaSession> session;

    void SetUp() override {
        auto prepared = runtime::block_on(
            rt.executor(),
            prepare_local_media(
                {.local_address = "127.0.0.1", .codec_names = {"PCMU"}, .user_name = "a"}));
        ASSERT_TRUE(prepared);
        session = *prepared;
    }
    MediaShared& shared() const { return *session->shared; }

    // Waits until the send task has run n ticks and returns the count. The counter moves
    // when a tick starts, before it reads its frame and the socket, so a round trip through
    // the session's strand lets that tick finish: what the test does next meets the next tick.
    std::uint64_t wait_for_ticks(std::uint64_t n) const {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (shared().tick_counter.load() < n && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::yield();
        }
        auto settled = std::make_shared<std::promise<void>>();
        asio::post(session->executor, [settled] { settled->set_value(); });
        settled->get_future().wait_for(std::chrono::seconds(5));
        return shared().tick_counter.load();
    }
};

struct FarEnd {
    asio::io_context context;
    asio::ip::udp::socket socket{context, {asio::ip::make_address("127.0.0.1"), 0}};

    // Makes this socket the session's negotiated peer, sending PCMU.
    FarEnd(MediaShared& s, Instant now) {
        s.peer_filter.with([&](MediaPeerFilter& f) {
            set_negotiated_peer(f, socket.local_endpoint(), now, false);
        });
        s.audio_payload_type = 0;
    }
};

}  // namespace vyn::media::testing
