#include "core/media/datagram_intake.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <chrono>

#include "core/media/local_media.hpp"
#include "core/media/rtcp/rtcp_packets.hpp"
#include "core/media/rtp_packet.hpp"
#include "core/media/unpolled_socket_context.hpp"
#include "core/runtime/block_on.hpp"
#include "core/runtime/runtime.hpp"
#include "tests/media/manual_clock_session.hpp"
#include "tests/media/session_fixture.hpp"
#include "tests/support/eventually.hpp"

namespace vyn::media {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;

// A frame of μ-law silence.
Bytes silent_rtp(std::uint16_t seq) { return testing::rtp(seq, 0xABCD, 0, Bytes(160, 0xFF)); }

TEST(ArrivalInstant, IsTheReadInstantLessTheStampsAgeWithinBounds) {
  const Instant now{std::chrono::hours(2)};
  const runtime::WallTime wall{std::chrono::seconds(1'800'000'000)};
  struct Case {
    const char* name;
    runtime::WallTime stamp;
    Instant expected;
  };
  const Case cases[] = {
      {"stamped 7 ms before the read", wall - 7ms, now - 7ms},
      {"stamped at the read", wall, now},
      {"stamped after the read (wall clock stepped back)", wall + 3ms, now},
      {"stamped at the oldest age taken", wall - max_arrival_age, now - max_arrival_age},
      {"stamped long ago (wall clock stepped forward)", wall - 2s, now - max_arrival_age},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(arrival_instant(c.stamp, wall, now), c.expected) << c.name;
  }
}

// An intake on a PCMU session whose socket a far end on loopback sends to, on a manual
// clock that starts an hour in.
class DatagramIntakeOnManualClock : public ::testing::Test {
protected:
  runtime::ManualClock clock{Instant{std::chrono::hours(1)}};
  const runtime::ScopedClock scoped{clock};
  asio::io_context context;
  std::shared_ptr<asio::ip::udp::socket> socket =
      std::make_shared<asio::ip::udp::socket>(context, asio::ip::udp::endpoint{asio::ip::make_address("127.0.0.1"), 0});
  asio::ip::udp::socket far_end{context, {asio::ip::make_address("127.0.0.1"), 0}};
  testing::SharedRecords records;
  DatagramIntake intake{context.get_executor(), (prepare_records(), records.shared), clock.now()};
  const asio::ip::udp::endpoint to = socket->local_endpoint();

private:
  void prepare_records() {
    records.now = clock.now();
    records.set_codec(sdp::VoiceCodec::Pcmu, 0);
    records.set_peer(far_end.local_endpoint());
    records.shared->socket.replace(socket);
  }
};

// Datagrams that wait in the socket between two reads: one read takes them all, and each
// keeps the instant the kernel received it, not the instant it was read.
TEST_F(DatagramIntakeOnManualClock, QueuedDatagramsAreAllReadWithTheirOwnArrival) {

  // First read: a sender report and a packet. The manual wall clock is set to real time
  // once the report waits in the socket, and the report's arrival lies at most that wait
  // before the clock's instant of sending, or (when the kernel stamps it only as it is
  // read, as it does while stamping is still being switched on) at most the read after.
  const Instant sent_at = clock.now();
  const auto before_send = std::chrono::system_clock::now();
  far_end.send_to(asio::buffer(build_rtcp_sender_report(0xABCD, {.ntp = {1, 2}}, std::nullopt)), to);
  far_end.send_to(asio::buffer(silent_rtp(1)), to);
  ASSERT_TRUE(vyn::test::eventually([&] { return socket->available() > 0; }, 5s));
  clock.set_wall(std::chrono::system_clock::now());
  const auto send_took = std::chrono::duration_cast<Instant::duration>(clock.wall_now() - before_send);
  clock.advance(60ms);
  ASSERT_FALSE(intake.read_queued(*socket, clock.now()));
  const auto read_took = std::chrono::duration_cast<Instant::duration>(std::chrono::system_clock::now() -
                                                                       (clock.wall_now() - 60ms));
  const auto sr_arrival = records.shared->reception.last_sr_arrival;
  ASSERT_TRUE(sr_arrival);
  EXPECT_LE(*sr_arrival, sent_at + read_took);
  EXPECT_LT(*sr_arrival, clock.now() - 30ms);  // not the read's instant
  EXPECT_GE(*sr_arrival, sent_at - std::min(send_took, max_arrival_age));

  // Second read, 400 ms later on the clock: two packets sent back to back with the first
  // read. Read instants would put 400 ms between packets 1 and 2 (a jitter of about 190
  // timestamp units); their stamps put almost nothing, so the 20 ms steps of their
  // timestamps give about 20.
  far_end.send_to(asio::buffer(silent_rtp(2)), to);
  far_end.send_to(asio::buffer(silent_rtp(3)), to);
  clock.advance(400ms);
  ASSERT_FALSE(intake.read_queued(*socket, clock.now()));
  const auto stats = records.stats();
  EXPECT_EQ(stats.rx_datagrams, 4u);
  EXPECT_EQ(stats.packets_received, 3u);
  EXPECT_EQ(stats.rtcp_packets_received, 1u);
  EXPECT_LT(records.shared->reception_jitter.value(), 100u);
}

// A tick that sends between the halves of its read: the first half only takes datagrams
// out of the socket, the second hands them on and reads what a full batch left behind.
TEST_F(DatagramIntakeOnManualClock, ABatchTakenBeforeTheSendIsHandledAfterItWithWhatItLeft) {
  const auto received = [&] { return records.stats().packets_received; };

  const std::uint16_t waiting = datagrams_per_call + 3;
  for (std::uint16_t seq = 1; seq <= waiting; ++seq) far_end.send_to(asio::buffer(silent_rtp(seq)), to);
  ASSERT_TRUE(vyn::test::eventually([&] { return socket->available() > 0; }, 5s));
  intake.take_batch();
  EXPECT_EQ(received(), 0u);
  intake.finish_read(clock.now());
  EXPECT_EQ(received(), waiting);

  // An empty socket: nothing taken, nothing handled, and the next read still works.
  intake.take_batch();
  intake.finish_read(clock.now());
  EXPECT_EQ(received(), waiting);
  far_end.send_to(asio::buffer(silent_rtp(waiting + 1)), to);
  ASSERT_TRUE(vyn::test::eventually([&] { return socket->available() > 0; }, 5s));
  intake.take_batch();
  intake.finish_read(clock.now());
  EXPECT_EQ(received(), waiting + 1u);
}

// The running send task reads the socket: datagrams sent between ticks arrive with the
// next tick, from a socket installed mid-call too; once the send task has ended the
// receive task reads again without any tick.
using DatagramIntakeInASession = testing::ManualClockSession;

TEST_F(DatagramIntakeInASession, TheSendTickReadsUntilItEndsThenTheReceiveTaskDoes) {
  MediaShared& s = shared();
  testing::FarEnd far(s, clock.now());
  auto& far_end = far.socket;
  start_media_session(session);
  const auto received = [&] { return s.stats.with([](const MediaStatsSnapshot& st) { return st.packets_received; }); };
  const auto ticks_reach = [&](std::uint64_t n) { return wait_for_ticks(n) >= n; };
  const auto local = [&] { return s.socket.facts().local.value(); };
  const auto intake = session->intake.with([](const std::shared_ptr<DatagramIntake>& i) { return i; });
  ASSERT_TRUE(intake);
  ASSERT_TRUE(ticks_reach(1));

  std::uint16_t seq = 1;
  const auto send = [&](int count) {
    for (int i = 0; i < count; ++i) far_end.send_to(asio::buffer(silent_rtp(seq++)), local());
  };
  // The receive task parked when the tick started reading, so these wait in the socket.
  send(3);
  ASSERT_TRUE(vyn::test::eventually([&] { return intake->receive_task_parked(); }, 5s));
  EXPECT_EQ(received(), 0u);
  clock.advance(20ms);
  ASSERT_TRUE(ticks_reach(2));
  EXPECT_TRUE(vyn::test::eventually([&] { return received() == 3; }, 5s)) << received();

  auto replacement = std::make_shared<asio::ip::udp::socket>(
      unpolled_socket_context(), asio::ip::udp::endpoint{asio::ip::make_address("127.0.0.1"), 0});
  replace_media_socket(*session, replacement);
  send(2);
  clock.advance(20ms);
  ASSERT_TRUE(ticks_reach(3));
  EXPECT_TRUE(vyn::test::eventually([&] { return received() == 5; }, 5s)) << received();

  // The capture side goes away: the next tick ends the send task.
  s.capture_queue.close();
  clock.advance(20ms);
  ASSERT_TRUE(ticks_reach(4));
  send(1);
  EXPECT_TRUE(vyn::test::eventually([&] { return received() == 6; }, 5s)) << received();
  runtime::block_on(rt.executor(), stop_media_session(session));
}

}  // namespace
}  // namespace vyn::media
