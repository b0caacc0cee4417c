#pragma once

// Two media sessions on 127.0.0.1 wired to each other, and a fake audio backend that
// drives one of them in real time.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "core/media/local_media.hpp"
#include "core/media/media_session.hpp"
#include "core/runtime/block_on.hpp"
#include "core/runtime/runtime.hpp"
#include "tests/media/tone.hpp"

namespace vyn::media::testing {

// A session bound on loopback, or nullptr after a test failure is recorded.
inline std::shared_ptr<MediaSession> prepare_loopback_session(runtime::Runtime& rt, LocalMediaInputs inputs) {
  auto session = runtime::block_on(rt.executor(), prepare_local_media(std::move(inputs)));
  if (!session) {
    ADD_FAILURE() << session.error().message();
    return nullptr;
  }
  return *session;
}

// Makes `from` send to 127.0.0.1:`port` as if the offer/answer had settled on `codec`.
inline void connect_loopback(MediaSession& from, std::uint16_t port, sdp::VoiceCodec codec, std::uint8_t payload_type) {
  from.shared->peer_filter.with([&](MediaPeerFilter& f) {
    set_negotiated_peer(f, {asio::ip::make_address("127.0.0.1"), port}, runtime::MonotonicClock::now(), false);
  });
  from.shared->negotiated_codec.with([&](sdp::VoiceCodec& c) { c = codec; });
  from.shared->audio_payload_type = payload_type;
  from.shared->media_started = true;
}

// Makes `from` send to `to`.
inline void connect_loopback(MediaSession& from, const MediaSession& to, sdp::VoiceCodec codec,
                             std::uint8_t payload_type) {
  connect_loopback(from, to.shared->socket.get()->local_endpoint().port(), codec, payload_type);
}

// The audio backend's side of a call: offers a tone every 20 ms and collects playout.
struct FakeAudioBackend {
  MediaSession& session;
  double tone_hz;
  std::vector<float> played;
  std::uint64_t offered = 0;

  void run(std::chrono::milliseconds length) {
    using Clock = runtime::MonotonicClock;
    std::array<float, 320> frame{};
    auto next = std::chrono::steady_clock::now();
    const auto end = next + length;
    while (next < end) {
      const auto samples = tone_frame(tone_hz, offered * 320);
      if (offer_capture_frame(session, samples, Clock::now())) ++offered;
      pull_far_end_frame(session, frame, Clock::now());
      played.insert(played.end(), frame.begin(), frame.end());
      next += std::chrono::milliseconds(20);
      std::this_thread::sleep_until(next);
    }
  }
};

// Runs both backends for `length` (b on a thread of its own), then stops both sending
// (no peer: the send task's ticks end early) and leaves the packets still in flight on
// loopback time to be read before counts are compared.
inline void exchange_tones(FakeAudioBackend& a, FakeAudioBackend& b, std::chrono::milliseconds length) {
  std::jthread side_b([&] { b.run(length); });
  a.run(length);
  side_b.join();
  for (auto* session : {&a.session, &b.session}) {
    session->shared->peer_filter.with([](MediaPeerFilter& f) { f.learned_peer.reset(); });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

}  // namespace vyn::media::testing
