#include "core/media/media_registry.hpp"
#include "core/media/media_session.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <algorithm>
#include <future>
#include <thread>

#include "core/media/g711.hpp"
#include "core/media/local_address.hpp"
#include "core/media/local_media.hpp"
#include "core/media/receive_path.hpp"
#include "core/media/rtp_packet.hpp"
#include "core/runtime/block_on.hpp"
#include "core/runtime/runtime.hpp"
#include "tests/media/manual_clock_session.hpp"
#include "tests/support/eventually.hpp"

namespace vyn::media {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct SessionFixture : ::testing::Test {
  runtime::Runtime rt{2, "media-test"};

  std::shared_ptr<MediaSession> prepare(LocalMediaInputs inputs) {
    auto session = runtime::block_on(rt.executor(), prepare_local_media(std::move(inputs)));
    EXPECT_TRUE(session) << session.error().message();
    return session.value_or(nullptr);
  }
  std::shared_ptr<MediaSession> prepare() {
    return prepare({.local_address = "127.0.0.1", .codec_names = {"PCMU"}, .user_name = "alice"});
  }
  void stop(const std::shared_ptr<MediaSession>& session) {
    runtime::block_on(rt.executor(), stop_media_session(session));
  }
  static std::size_t handles(MediaSession& s) {
    return s.task_handles.with([](std::vector<runtime::TaskHandle>& h) { return h.size(); });
  }
};

TEST_F(SessionFixture, PreparationBindsTheSocketAndSetsTheInitialRecords) {
  const auto session = prepare({.local_address = "127.0.0.1",
                                .codec_names = {"opus", "PCMU", "opus", "G722"},
                                .user_name = "alice",
                                .srtp_offer_mode = SrtpOfferMode::None,
                                .rtp_tos = 184});
  ASSERT_TRUE(session);
  MediaShared& s = *session->shared;
  const auto socket = s.socket.get();
  ASSERT_TRUE(socket);
  const std::uint16_t bound = socket->local_endpoint().port();
  EXPECT_NE(bound, 0);
  EXPECT_EQ(s.local_endpoint.port, bound);
  EXPECT_EQ(s.local_endpoint.address, "127.0.0.1");
  EXPECT_EQ(session->local_rtp_port, 0);
  EXPECT_EQ(session->local_offer.value.local_rtp_port, bound);
  const std::string& sdp = session->local_offer.value.sdp_text;
  // Telephone-event at the clock of each audio codec offered.
  EXPECT_NE(sdp.find("m=audio " + std::to_string(bound) + " RTP/AVP 111 0 100 101\r\n"), std::string::npos) << sdp;
  EXPECT_NE(sdp.find("a=rtpmap:100 telephone-event/48000\r\n"), std::string::npos) << sdp;
  EXPECT_NE(sdp.find("a=rtpmap:101 telephone-event/8000\r\n"), std::string::npos) << sdp;
  EXPECT_EQ(s.negotiated_codec.value, sdp::VoiceCodec::Opus);
  EXPECT_EQ(s.cname, "alice@127.0.0.1");
  EXPECT_EQ(s.telephone_event_payload_type.load(), 101);
  EXPECT_EQ(s.playout.target_depth(), 3u);
  EXPECT_EQ(s.mic_gain.load(), 100u);
  EXPECT_TRUE(s.peer_filter.value.relatch_allowed);
  EXPECT_FALSE(s.peer_filter.value.negotiated_peer);
  EXPECT_EQ(s.stats.value.core_version, "0.6.49");
  EXPECT_EQ(s.stats.value.rtp_tos_configured, 184);
  int tos = 0;
  socklen_t length = sizeof tos;
  ASSERT_EQ(::getsockopt(socket->native_handle(), IPPROTO_IP, IP_TOS, &tos, &length), 0);
  EXPECT_EQ(tos, 184);
}

TEST_F(SessionFixture, CodecListsGiveTheirOffersAndStartingCodec) {
  struct Case {
    std::vector<std::string> names;
    const char* media_line;
    sdp::VoiceCodec codec;
  };
  const Case cases[] = {
      {{"PCMA", "telephone-event"}, " RTP/AVP 8 101\r\n", sdp::VoiceCodec::Pcma},
      {{}, " RTP/AVP 101\r\n", sdp::VoiceCodec::Pcmu},
      {{"G722", "PCMU"}, " RTP/AVP 0 101\r\n", sdp::VoiceCodec::Other},
  };
  for (const Case& c : cases) {
    const auto session = prepare({.local_address = "127.0.0.1", .codec_names = c.names, .user_name = "bob"});
    ASSERT_TRUE(session);
    EXPECT_NE(session->local_offer.value.sdp_text.find(c.media_line), std::string::npos)
        << session->local_offer.value.sdp_text;
    EXPECT_EQ(session->shared->negotiated_codec.value, c.codec);
  }
}

TEST_F(SessionFixture, PreparationFailsWhenThePortIsTaken) {
  asio::io_context context;
  asio::ip::udp::socket holder(context, {asio::ip::address_v4::any(), 0});
  const std::uint16_t taken = holder.local_endpoint().port();
  auto result = runtime::block_on(
      rt.executor(), prepare_local_media({.local_address = "127.0.0.1", .codec_names = {}, .user_name = "a", .local_rtp_port = taken}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().value(), EADDRINUSE);
}

TEST_F(SessionFixture, TwoSessionsDifferInSsrcAndSequence) {
  const auto a = prepare();
  const auto b = prepare();
  EXPECT_NE(a->shared->local_ssrc, b->shared->local_ssrc);
  EXPECT_NE(a->shared->rtp_sequence.load(), b->shared->rtp_sequence.load());
}

TEST_F(SessionFixture, StartCreatesEachTaskOnceAndAStoppedSessionStaysStopped) {
  const auto session = prepare();
  start_media_session(session);
  start_media_session(session);
  EXPECT_EQ(handles(*session), 3u);
  stop(session);
  EXPECT_EQ(handles(*session), 0u);
  start_media_session(session);
  EXPECT_FALSE(session->started);
  EXPECT_EQ(handles(*session), 0u);
}

TEST_F(SessionFixture, EarlyMediaReceiveTaskIsNotStartedAgain) {
  const auto session = prepare();
  session->receive_task_started = true;
  session->task_handles.with([&](std::vector<runtime::TaskHandle>& h) { h.push_back(spawn_media_tasks(session)); });
  start_media_session(session);
  EXPECT_EQ(handles(*session), 3u);
  stop(session);
}

TEST_F(SessionFixture, StopSendsOneGoodbyeToTheLearnedPeer) {
  asio::io_context context;
  asio::ip::udp::socket peer(context, {asio::ip::make_address("127.0.0.1"), 0});
  const auto session = prepare();
  session->shared->local_ssrc = 0x01020304;
  session->shared->peer_filter.with([&](MediaPeerFilter& f) {
    set_negotiated_peer(f, peer.local_endpoint(), runtime::MonotonicClock::now(), false);
  });
  stop(session);
  Bytes datagram(64);
  asio::ip::udp::endpoint from;
  const std::size_t n = peer.receive_from(asio::buffer(datagram), from);
  datagram.resize(n);
  const Bytes expected{0x81, 0xCB, 0x00, 0x04, 0x01, 0x02, 0x03, 0x04, 11,  's', 'e',
                       's',  's',  'i',  'o',  'n',  ' ',  'e',  'n',  'd'};
  EXPECT_EQ(datagram, expected);
  EXPECT_EQ(session->shared->stats.value.rtcp_packets_sent, 1u);
  EXPECT_TRUE(session->shared->stop);
}

// A far end that keeps RTCP apart gets every report and the goodbye on its RTCP port,
// and nothing but RTP on its RTP port.
TEST_F(SessionFixture, RtcpGoesToThePeersRtcpAddressAndRtpToItsRtpAddress) {
  asio::io_context context;
  asio::ip::udp::socket rtp_peer(context, {asio::ip::make_address("127.0.0.1"), 0});
  asio::ip::udp::socket rtcp_peer(context, {asio::ip::make_address("127.0.0.1"), 0});
  rtp_peer.non_blocking(true);
  rtcp_peer.non_blocking(true);
  const auto session = prepare();
  session->shared->negotiated_codec.with([](sdp::VoiceCodec& c) { c = sdp::VoiceCodec::Pcmu; });
  session->shared->media_started = true;
  session->shared->peer_filter.with([&](MediaPeerFilter& f) {
    set_negotiated_peer(f, rtp_peer.local_endpoint(), runtime::MonotonicClock::now(), false,
                        rtcp_peer.local_endpoint());
  });
  // Second bytes of what each port got: RTCP packet types are 200 to 211.
  std::vector<std::uint8_t> rtp_types;
  std::vector<std::uint8_t> rtcp_types;
  const auto drain = [](asio::ip::udp::socket& socket, std::vector<std::uint8_t>& types) {
    Bytes datagram(1500);
    asio::error_code error;
    for (;;) {
      const std::size_t n = socket.receive(asio::buffer(datagram), 0, error);
      if (error) return;
      if (n >= 2) types.push_back(datagram[1]);
    }
  };
  const auto is_rtcp = [](std::uint8_t type) { return type >= 200 && type <= 211; };
  start_media_session(session);
  ASSERT_TRUE(test::eventually([&] {
    drain(rtp_peer, rtp_types);
    drain(rtcp_peer, rtcp_types);
    return rtp_types.size() >= 5 && !rtcp_types.empty();
  }));
  stop(session);
  ASSERT_TRUE(test::eventually([&] {
    drain(rtcp_peer, rtcp_types);
    return !rtcp_types.empty() && rtcp_types.back() == 203;
  }));
  drain(rtp_peer, rtp_types);
  EXPECT_TRUE(std::ranges::none_of(rtp_types, is_rtcp));
  EXPECT_TRUE(std::ranges::all_of(rtcp_types, is_rtcp));
  EXPECT_TRUE(rtcp_types.front() == 200 || rtcp_types.front() == 201);  // a sender or receiver report
}

TEST_F(SessionFixture, StopWithoutAPeerSendsNothingAndEmptiesPlayout) {
  const auto session = prepare();
  const std::vector<float> frame(320, 0.5f);
  session->shared->playout.push(frame, runtime::MonotonicClock::now());
  stop(session);
  EXPECT_EQ(session->shared->playout.size(), 0u);
  EXPECT_EQ(session->shared->stats.value.rtcp_packets_sent, 0u);
}

TEST_F(SessionFixture, CaptureHandOverBeforeAndAfterStart) {
  const auto session = prepare();
  MediaShared& s = *session->shared;
  const std::vector<std::int16_t> frame(320, 7);
  const auto now = runtime::MonotonicClock::now();
  ASSERT_TRUE(offer_capture_frame(*session, frame, now));
  ASSERT_TRUE(offer_capture_frame(*session, frame, now));  // replaces the pending one
  start_media_session(session);
  EXPECT_EQ(s.capture_queue.size(), 1u);  // the audio task sends nothing without a peer
  EXPECT_EQ(s.stats.value.capture_frames_produced, 1u);
  EXPECT_EQ(s.stats.value.capture_frames_offered, 2u);
  EXPECT_EQ(offer_capture_frame(*session, frame, now).error(), "remote RTP endpoint is not ready");
  EXPECT_EQ(s.stats.value.capture_frames_refused, 1u);
  stop(session);
  EXPECT_EQ(offer_capture_frame(*session, frame, now).error(), "media session is not running");
}

TEST_F(SessionFixture, PendingFrameOfAnOlderGenerationIsDiscarded) {
  const auto session = prepare();
  const std::vector<std::int16_t> frame(320, 7);
  ASSERT_TRUE(offer_capture_frame(*session, frame, runtime::MonotonicClock::now()));
  set_media_paused(*session, true);
  set_media_paused(*session, false);
  start_media_session(session);
  EXPECT_EQ(session->shared->capture_queue.size(), 0u);
  stop(session);
}

TEST_F(SessionFixture, PauseClearsPlayoutArmsTheExcuseAndResetsMeters) {
  const auto session = prepare();
  MediaShared& s = *session->shared;
  s.send_level.update(0.5f, runtime::MonotonicClock::now());
  const std::vector<float> frame(320, 0.5f);
  s.playout.push(frame, runtime::MonotonicClock::now());
  set_media_paused(*session, true);
  EXPECT_EQ(s.capture_generation.load(), 1u);
  EXPECT_EQ(s.playout.size(), 0u);
  EXPECT_TRUE(s.reception.excuse_next_gap);
  EXPECT_EQ(s.send_level.read().level, 0.0f);
  set_media_paused(*session, true);  // unchanged: nothing more
  EXPECT_EQ(s.capture_generation.load(), 1u);
}

TEST(LocalHostCandidate, UsesTheInstalledProberAndFallsBack) {
  PinnedAddressProber loopback(asio::ip::make_address("127.0.0.1"));
  {
    ScopedAddressProber scoped(loopback);
    EXPECT_EQ(local_host_candidate(), "127.0.0.1");
  }
  PinnedAddressProber v6(asio::ip::make_address("fe80::1"));
  {
    ScopedAddressProber scoped(v6);
    EXPECT_EQ(local_host_candidate(), "fe80::1");
  }
  PinnedAddressProber failing(std::unexpected(std::make_error_code(std::errc::network_unreachable)));
  ScopedAddressProber scoped(failing);
  EXPECT_EQ(local_host_candidate(), "127.0.0.1");
  EXPECT_EQ(local_host_candidate(asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 5060)), "127.0.0.1");
}

// A machine whose default route leaves through 192.0.2.2 while its PBX is on loopback
// (or behind a VPN): the call's address is the one toward the PBX; the public probe
// answers only when the PBX's is unknown or has no route.
class RoutingTable final : public LocalAddressProber {
 public:
  std::expected<asio::ip::address, std::error_code> outgoing_address(const asio::ip::udp::endpoint& target) override {
    asked.push_back(target);
    const auto& address = target.address();
    if (address.is_loopback()) return asio::ip::make_address("127.0.0.1");
    if (address == asio::ip::make_address("10.8.0.1")) return asio::ip::make_address("10.8.0.6");
    if (address == asio::ip::make_address("8.8.8.8")) return asio::ip::make_address("192.0.2.2");
    return std::unexpected(std::make_error_code(std::errc::network_unreachable));
  }
  std::vector<asio::ip::udp::endpoint> asked;
};

TEST(LocalHostCandidate, ProbesTowardTheSipPeerFirst) {
  struct Case {
    const char* name;
    std::optional<asio::ip::udp::endpoint> peer;
    const char* expected;
  };
  const auto at = [](const char* address) { return asio::ip::udp::endpoint(asio::ip::make_address(address), 5060); };
  const std::vector<Case> cases{
      {"PBX on loopback", at("127.0.0.1"), "127.0.0.1"},
      {"PBX behind a VPN", at("10.8.0.1"), "10.8.0.6"},
      {"PBX without a route", at("198.51.100.9"), "192.0.2.2"},
      {"PBX not known", std::nullopt, "192.0.2.2"},
  };
  for (const auto& c : cases) {
    RoutingTable table;
    ScopedAddressProber scoped(table);
    EXPECT_EQ(local_host_candidate(c.peer), c.expected) << c.name;
    ASSERT_FALSE(table.asked.empty()) << c.name;
    if (c.peer) {
      EXPECT_EQ(table.asked.front(), *c.peer) << c.name;
    }
  }
  // The real probe toward a loopback PBX needs no network at all.
  EXPECT_EQ(SystemAddressProber{}.outgoing_address(at("127.0.0.1")), asio::ip::make_address("127.0.0.1"));
}

TEST(BindProbeSocket, BindsAnyAddressOnAChosenPort) {
  asio::io_context context;
  auto socket = bind_probe_socket(context);
  ASSERT_TRUE(socket);
  EXPECT_TRUE(socket->local_endpoint().address().is_unspecified());
  EXPECT_NE(socket->local_endpoint().port(), 0);
}

}  // namespace
}  // namespace vyn::media

namespace vyn::media {
namespace {

TEST_F(SessionFixture, DeviceOpenBeforeRegistrationBecomesCaptureReadyOnce) {
  MediaSessionRegistry registry;
  const Instant early{std::chrono::seconds(5)};
  registry.note_device_open_for_call("call-1", early);
  const auto session = prepare();
  registry.insert("call-1", session);
  EXPECT_EQ(session->shared->timing_marks.value.capture_ready, early);
  registry.note_device_open_for_call("call-1", early + std::chrono::seconds(1));
  EXPECT_EQ(session->shared->timing_marks.value.capture_ready, early);
  EXPECT_EQ(registry.find("call-1"), session);
  EXPECT_EQ(registry.remove("call-1"), session);
  EXPECT_FALSE(registry.find("call-1"));
  const auto other = prepare();
  registry.insert("call-2", other);  // no report waiting for this one
  EXPECT_FALSE(other->shared->timing_marks.value.capture_ready);
}

}  // namespace
}  // namespace vyn::media

namespace vyn::media {
namespace {

using namespace std::chrono_literals;

using AudioTaskOnManualClock = testing::ManualClockSession;

// The running audio task on a manual clock: a ten-second capture stall.
TEST_F(AudioTaskOnManualClock, CaptureStallTimeline) {
  MediaShared& s = shared();
  const Instant answer = clock.now();
  s.timing_marks.with([&](MediaTimingMarks& m) { m.answer = answer; });
  s.capture_watchdog.arm(answer);
  start_media_session(session);

  // Each step moves the clock one tick and waits until the task has run that tick.
  std::uint64_t ticks = 0;
  const auto step = [&] {
    const auto before = s.tick_counter.load();
    clock.advance(20ms);
    wait_for_ticks(before + 1);
    ++ticks;
  };
  wait_for_ticks(1);
  const std::vector<std::int16_t> frame(320, 1);
  for (int i = 0; i < 50; ++i) {
    (void)offer_capture_frame(*session, frame, clock.now());
    step();
  }
  const Instant last_frame = clock.now() - 20ms;
  while (clock.now() < last_frame + 10s) step();
  (void)offer_capture_frame(*session, frame, clock.now());
  step();

  const auto stats = s.stats.with([](const MediaStatsSnapshot& st) { return st; });
  EXPECT_EQ(s.tick_counter.load(), ticks + 1);  // the first tick completes at once
  EXPECT_EQ(stats.capture_stall_events, 5u);
  EXPECT_EQ(stats.capture_restart_requests, 4u);
  ASSERT_EQ(stats.capture_faults.size(), 1u);
  EXPECT_EQ(stats.capture_faults[0].sinceMs, 980u);
  EXPECT_EQ(stats.capture_faults[0].durationMs, 10000u);
  runtime::block_on(rt.executor(), stop_media_session(session));
}

// A stall of the session's executor on a manual clock: the ticks that fell due meanwhile
// run back to back afterwards, so every 20 ms of call still has its packet, with its
// own timestamp, carrying the frame captured for it.
TEST_F(AudioTaskOnManualClock, AStalledExecutorSendsEveryDueFrameAfterwards) {
  MediaShared& s = shared();
  testing::FarEnd far(s, clock.now());
  auto& far_end = far.socket;
  far_end.non_blocking(true);
  start_media_session(session);

  // Frame k carries the sample value k, so each packet tells which frame it carries.
  std::int16_t next_frame = 1;
  const auto offer = [&] {
    const std::vector<std::int16_t> frame(320, static_cast<std::int16_t>(next_frame++ * 100));
    ASSERT_TRUE(offer_capture_frame(*session, frame, clock.now()));
  };
  ASSERT_EQ(wait_for_ticks(1), 1u);  // the first tick completes at once, without a frame
  for (std::uint64_t tick = 2; tick <= 10; ++tick) {
    offer();
    clock.advance(20ms);
    ASSERT_EQ(wait_for_ticks(tick), tick);
  }

  // The executor is held for 100 ms of the clock while capture goes on: five ticks fall due.
  std::promise<void> release;
  std::promise<void> held;
  asio::post(session->executor, [&] {
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();
  for (int i = 0; i < 5; ++i) {
    offer();
    clock.advance(20ms);
  }
  EXPECT_EQ(s.tick_counter.load(), 10u);
  release.set_value();
  EXPECT_EQ(wait_for_ticks(15), 15u);

  std::vector<RtpPacket> packets;
  std::vector<Bytes> datagrams;
  for (int attempt = 0; attempt < 200 && datagrams.size() < 14; ++attempt) {
    Bytes buffer(2048);
    asio::error_code error;
    const std::size_t n = far_end.receive(asio::buffer(buffer), 0, error);
    if (error) {
      std::this_thread::sleep_for(5ms);
      continue;
    }
    buffer.resize(n);
    if (!is_rtcp_datagram(buffer)) datagrams.push_back(std::move(buffer));
  }
  ASSERT_EQ(datagrams.size(), 14u);  // ticks 2..15, one frame each
  for (const Bytes& d : datagrams) packets.push_back(parse_rtp_packet(d).value());
  for (std::size_t i = 0; i < packets.size(); ++i) {
    EXPECT_EQ(static_cast<std::uint16_t>(packets[i].sequence - packets[0].sequence), i);
    EXPECT_EQ(packets[i].timestamp - packets[0].timestamp, 160u * i) << "packet " << i;
    ASSERT_EQ(packets[i].payload.size(), 160u);
    // The middle of the frame, past the resampling filter's run-in from the frame before.
    EXPECT_NEAR(mulaw_decode(packets[i].payload[80]), static_cast<int>((i + 1) * 100), 40) << "packet " << i;
  }
  const auto stats = s.stats.with([](const MediaStatsSnapshot& st) { return st; });
  EXPECT_EQ(stats.packets_sent, 14u);
  EXPECT_EQ(stats.capture_frames_dropped, 0u);
  runtime::block_on(rt.executor(), stop_media_session(session));
}

// A frame captured between two ticks: when its packet leaves, counted from the tick
// before it (20 ms apart).
struct EarlyFrameCase {
  const char* name;
  std::chrono::milliseconds offered;  // the frame reaches the session
  std::chrono::milliseconds clock;    // where the clock is moved next
  std::chrono::milliseconds sent;     // its packet leaves
};

class FrameBetweenTicks : public testing::ManualClockSession, public ::testing::WithParamInterface<EarlyFrameCase> {};

// The frame leaves as it comes, not at the next tick, once that tick is at most 15 ms
// away; its packet takes that tick, so the one after is 20 ms later.
TEST_P(FrameBetweenTicks, LeavesAsItComesAndTakesTheNextTick) {
  const EarlyFrameCase& c = GetParam();
  MediaShared& s = shared();
  testing::FarEnd far(s, clock.now());
  start_media_session(session);
  ASSERT_EQ(wait_for_ticks(1), 1u);  // the first tick completes at once, without a frame
  const Instant first_tick = clock.now();

  clock.advance(c.offered);
  ASSERT_TRUE(offer_capture_frame(*session, std::vector<std::int16_t>(320, 1000), clock.now()));
  clock.advance(c.clock - c.offered);
  ASSERT_EQ(wait_for_ticks(2), 2u);
  EXPECT_EQ(s.timing_marks.with([](const MediaTimingMarks& m) { return m.first_rtp_sent; }), first_tick + c.sent);

  // No frame for the tick at 40 ms: silence once it has waited 15 ms for one.
  clock.advance(first_tick + 55ms - clock.now());
  EXPECT_EQ(wait_for_ticks(3), 3u);
  const auto stats = s.stats.with([](const MediaStatsSnapshot& st) { return st; });
  EXPECT_EQ(stats.packets_sent, 2u);  // the frame, then silence
  EXPECT_EQ(stats.tx_silence_frames, 1u);
  EXPECT_EQ(stats.capture_frames_paced, 0u);
  runtime::block_on(rt.executor(), stop_media_session(session));
}

// A frame 5 ms after its tick fell due still takes that tick: the capture runs a little
// behind the timer, and no silence goes out in its place.
TEST_F(AudioTaskOnManualClock, AFrameALittleLateTakesItsTickWithoutSilence) {
  MediaShared& s = shared();
  testing::FarEnd far(s, clock.now());
  start_media_session(session);
  ASSERT_EQ(wait_for_ticks(1), 1u);
  const Instant first_tick = clock.now();
  const std::vector<std::int16_t> frame(320, 1000);
  clock.advance(10ms);  // the first frame on time, for the tick at 20 ms
  ASSERT_TRUE(offer_capture_frame(*session, frame, clock.now()));
  ASSERT_EQ(wait_for_ticks(2), 2u);
  for (const auto& [tick, count] : {std::pair{40ms, 3u}, std::pair{60ms, 4u}}) {  // then 5 ms after them
    clock.advance(first_tick + tick + 5ms - clock.now());
    ASSERT_TRUE(offer_capture_frame(*session, frame, clock.now()));
    ASSERT_EQ(wait_for_ticks(count), count);
  }
  const auto stats = s.stats.with([](const MediaStatsSnapshot& st) { return st; });
  EXPECT_EQ(stats.packets_sent, 3u);
  EXPECT_EQ(stats.tx_silence_frames, 0u);
  runtime::block_on(rt.executor(), stop_media_session(session));
}

// Frames that come at one phase of the ticks for a while: where each frame reaches the
// session, counted from the tick it takes.
struct FramePhaseCase {
  const char* name;
  std::chrono::milliseconds offered;
};

class FramesAtOnePhase : public testing::ManualClockSession, public ::testing::WithParamInterface<FramePhaseCase> {};

// Each frame wakes the send task once, whether it comes before the point it may leave
// (the task sleeps toward that point and finds it there), on time, or a little late.
TEST_P(FramesAtOnePhase, WakeTheSendTaskOnceEach) {
  const FramePhaseCase& c = GetParam();
  MediaShared& s = shared();
  testing::FarEnd far(s, clock.now());
  start_media_session(session);
  ASSERT_EQ(wait_for_ticks(1), 1u);
  const Instant first_tick = clock.now();
  const std::vector<std::int16_t> frame(320, 1000);
  clock.advance(10ms);  // a first frame on time, so the call's media has started
  ASSERT_TRUE(offer_capture_frame(*session, frame, clock.now()));
  ASSERT_EQ(wait_for_ticks(2), 2u);

  constexpr std::uint64_t frames = 20;
  const std::uint64_t wakes_before = s.frame_wake.wakes();
  for (std::uint64_t k = 2; k < 2 + frames; ++k) {
    const Instant due = first_tick + k * 20ms;
    clock.advance(due + c.offered - clock.now());
    ASSERT_TRUE(offer_capture_frame(*session, frame, clock.now()));
    wait_for_ticks(k);  // whatever the frame woke has run before the clock moves on
    const Instant leaves = std::max(due + c.offered, due - slot_lead);
    clock.advance(leaves - clock.now());
    ASSERT_EQ(wait_for_ticks(k + 1), k + 1);
  }
  // The first of them may cost one more, while the task learns the frames' phase.
  EXPECT_LE(s.frame_wake.wakes() - wakes_before, frames + 1);
  const auto stats = s.stats.with([](const MediaStatsSnapshot& st) { return st; });
  EXPECT_EQ(stats.packets_sent, frames + 1);
  EXPECT_EQ(stats.tx_silence_frames, 0u);
  runtime::block_on(rt.executor(), stop_media_session(session));
}

INSTANTIATE_TEST_SUITE_P(Phases, FramesAtOnePhase,
                         ::testing::Values(FramePhaseCase{"AWholeTickAhead", -20ms}, FramePhaseCase{"EightBefore", -8ms},
                                           FramePhaseCase{"FiveAfter", 5ms}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameBetweenTicks,
    ::testing::Values(EarlyFrameCase{"EightBefore", 8ms, 8ms, 8ms},
                      EarlyFrameCase{"JustBeforeTheTick", 19ms, 19ms, 19ms},
                      // More than 15 ms before the tick: it waits until it is 15 ms away.
                      EarlyFrameCase{"TooEarly", 2ms, 5ms, 5ms}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vyn::media
