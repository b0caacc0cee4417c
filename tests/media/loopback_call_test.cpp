// Two sessions on 127.0.0.1 carry a tone each way, in real time.

#include <gtest/gtest.h>

#include <thread>

#include "core/media/local_media.hpp"
#include "core/media/media_session.hpp"
#include "core/runtime/block_on.hpp"
#include "core/runtime/runtime.hpp"
#include "tests/media/loopback_call.hpp"
#include "tests/media/tone.hpp"

namespace vyn::media {
namespace {

using namespace std::chrono_literals;

// Checks media between real loopback sockets, once per codec, and checks that receiving survives
// socket errors. The parameterized test points two prepared sessions at each other before starting
// them, drives both with fake backends, then compares what one side received with what the other
// sent. The second test spawns the receive task by hand on a socket that cannot receive, then puts
// the bound one back. Each test stops its sessions while their runtime still exists.
std::shared_ptr<MediaSession> prepare(runtime::Runtime& rt, const std::string& codec) {
  return testing::prepare_loopback_session(rt, {.local_address = "127.0.0.1", .codec_names = {codec}, .user_name = "t"});
}

struct Codec {
  const char* name;
  sdp::VoiceCodec codec;
  std::uint8_t payload_type;
};

class LoopbackCall : public ::testing::TestWithParam<Codec> {};

TEST_P(LoopbackCall, CarriesAToneEachWayWithoutLoss) {
  const Codec c = GetParam();
  runtime::Runtime rt{2, "media-loop"};
  const auto a = prepare(rt, c.name);
  const auto b = prepare(rt, c.name);
  ASSERT_TRUE(a && b);
  // Each call sets up one sending direction only, so a two-way call needs both.
  testing::connect_loopback(*a, *b, c.codec, c.payload_type);
  testing::connect_loopback(*b, *a, c.codec, c.payload_type);
  start_media_session(a);
  start_media_session(b);

  // The tones differ so that a session hearing itself instead of its peer fails the checks.
  testing::FakeAudioBackend backend_a{*a, 700.0, {}};
  testing::FakeAudioBackend backend_b{*b, 1100.0, {}};
  // 1500 ms at 20 ms a frame gives 75 frames, or 24000 played samples a side; dropping 8000 leaves
  // 16000 to analyse.
  testing::exchange_tones(backend_a, backend_b, 1500ms);

  // Skip the first half second: filling the playout queue and the decoders settling.
  const auto heard_by_b = std::span<const float>(backend_b.played).subspan(8000);
  const auto heard_by_a = std::span<const float>(backend_a.played).subspan(8000);
  EXPECT_GT(testing::tone_dominance(heard_by_b, 700.0), 50.0) << c.name;
  EXPECT_GT(testing::tone_dominance(heard_by_a, 1100.0), 50.0) << c.name;

  for (const auto* pair : {&a, &b}) {
    const auto& me = **pair;
    const auto& other = (pair == &a) ? *b : *a;
    const auto mine = me.shared->stats.with([](const MediaStatsSnapshot& s) { return s; });
    const auto theirs = other.shared->stats.with([](const MediaStatsSnapshot& s) { return s; });
    EXPECT_GT(mine.packets_received, 50u);
    EXPECT_EQ(mine.packets_received, theirs.packets_sent);
    EXPECT_EQ(packets_lost(me.shared->reception), 0u);
    EXPECT_EQ(mine.plc_frames, 0u);
    EXPECT_EQ(mine.rtp_dropped_foreign_source, 0u);
    // The dereference is evaluated only when the expectation fails, that is, when an error is
    // present.
    EXPECT_FALSE(mine.last_audio_error) << *mine.last_audio_error;
    EXPECT_GT(theirs.capture_frames_pushed, 50u);
  }
  runtime::block_on(rt.executor(), stop_media_session(a));
  runtime::block_on(rt.executor(), stop_media_session(b));
}

// The codec name becomes the test name suffix, so it must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Codecs, LoopbackCall,
                         ::testing::Values(Codec{"PCMU", sdp::VoiceCodec::Pcmu, 0}, Codec{"PCMA", sdp::VoiceCodec::Pcma, 8},
                                           Codec{"opus", sdp::VoiceCodec::Opus, 111}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReceiveLoop, AReceiveErrorDoesNotEndReception) {
  runtime::Runtime rt{2, "media-loop"};
  const auto session = prepare(rt, "PCMU");
  ASSERT_TRUE(session);
  MediaShared& s = *session->shared;
  // Holding this reference keeps the port bound while the broken socket stands in.
  const auto good = s.socket.get();
  const std::uint16_t port = good->local_endpoint().port();
  // A socket that fails every receive at once.
  auto broken = std::make_shared<asio::ip::udp::socket>(rt.executor());
  s.socket.replace(broken);
  // Set by hand because the task is spawned directly, so a later start would not spawn another.
  session->receive_task_started = true;
  session->task_handles.with([&](std::vector<runtime::TaskHandle>& h) { h.push_back(spawn_media_tasks(session)); });
  std::this_thread::sleep_for(100ms);
  s.socket.replace(good);
  asio::io_context context;
  asio::ip::udp::socket sender(context, {asio::ip::make_address("127.0.0.1"), 0});
  // A bare 12-byte RTP header: version 2, payload type 0, sequence 1, SSRC 1.
  const std::array<std::uint8_t, 12> datagram{0x80, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1};
  bool counted = false;
  // Resends every 50 ms for up to 2 s, since the loop may not be reading the restored socket yet.
  for (int i = 0; i < 40 && !counted; ++i) {
    sender.send_to(asio::buffer(datagram), {asio::ip::make_address("127.0.0.1"), port});
    std::this_thread::sleep_for(50ms);
    counted = s.stats.with([](const MediaStatsSnapshot& st) { return st.rx_datagrams > 0; });
  }
  EXPECT_TRUE(counted);
  runtime::block_on(rt.executor(), stop_media_session(session));
}

}  // namespace
}  // namespace vyn::media
