#include "core/media/rtcp/rtcp_compound.hpp"
#include "core/media/rtcp/rtcp_task.hpp"
#include "core/media/rtcp/send_datagram_once.hpp"
#include "core/runtime/task.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <gtest/gtest.h>

namespace vyn::media {
namespace {

using namespace std::chrono_literals;

// The task on a manual clock, with the session replaced by plain fields.
class RtcpTaskTest : public ::testing::Test {
 protected:
  RtcpTaskTest() { clock.attach(ctx); }
  ~RtcpTaskTest() override {
    task.abort();
    settle();
    clock.detach(ctx);
  }

  void settle() {
    ctx.restart();
    while (ctx.poll() > 0) {
    }
  }
  void advance(runtime::MonotonicClock::duration d) {
    clock.advance(d);
    settle();
  }

  void start() {
    RtcpTaskPorts ports;
    ports.stop_requested = [this] { return stop; };
    ports.read_inputs = [this]() -> std::optional<RtcpTickInputs> {
      if (!remote_known) return std::nullopt;
      RtcpTickInputs inputs;
      inputs.ssrc = 0x5555;
      inputs.cname = "me@host";
      inputs.packets_sent = packets_sent;
      inputs.now = runtime::MonotonicClock::now();
      return inputs;
    };
    ports.protect = [this](std::vector<std::uint8_t>& packet) -> std::optional<bool> {
      if (!srtp) return std::nullopt;
      if (fail_protect) return false;
      packet.push_back(0xEE);
      return true;
    };
    ports.send = [this](std::vector<std::uint8_t> packet) -> asio::awaitable<bool> {
      sent.push_back(std::move(packet));
      co_return socket_ok;
    };
    ports.count_srtcp_protected = [this] { ++protected_count; };
    ports.count_rtcp_sent = [this] { ++sent_count; };
    task = runtime::spawn(ctx.get_executor(), rtcp_task(std::move(ports)));
    settle();
  }

  runtime::ManualClock clock;
  runtime::ScopedClock installed{clock};
  asio::io_context ctx;
  runtime::TaskHandle task;

  bool stop = false;
  bool remote_known = true;
  bool srtp = false;
  bool fail_protect = false;
  bool socket_ok = true;
  std::uint64_t packets_sent = 0;
  std::vector<std::vector<std::uint8_t>> sent;
  int protected_count = 0;
  int sent_count = 0;
};

TEST_F(RtcpTaskTest, FirstReportAtOnceThenEvery500ms) {
  start();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0][1], 201);
  advance(499ms);
  EXPECT_EQ(sent.size(), 1u);
  packets_sent = 3;
  advance(1ms);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1][1], 200);
  EXPECT_EQ(sent_count, 2);
  // Late ticks come back to back.
  advance(1600ms);
  EXPECT_EQ(sent.size(), 5u);
}

TEST_F(RtcpTaskTest, SkipsTicksWithoutPeerOrWhenProtectionFails) {
  remote_known = false;
  start();
  EXPECT_TRUE(sent.empty());
  remote_known = true;
  srtp = true;
  advance(500ms);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].back(), 0xEE);
  EXPECT_EQ(protected_count, 1);
  fail_protect = true;
  advance(500ms);
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_EQ(protected_count, 1);
  fail_protect = false;
  socket_ok = false;
  advance(500ms);
  EXPECT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent_count, 1);
}

TEST_F(RtcpTaskTest, EndsWhenStopped) {
  start();
  stop = true;
  advance(500ms);
  advance(500ms);
  EXPECT_EQ(sent.size(), 2u);  // the tick already waited for still goes out
  EXPECT_TRUE(task.is_finished());
}

TEST(SendDatagramOnce, SendsTheProbeOnceAndIgnoresFailures) {
  asio::io_context ctx;
  asio::ip::udp::socket receiver(ctx, {asio::ip::make_address("127.0.0.1"), 0});
  auto sender = std::make_shared<asio::ip::udp::socket>(ctx, asio::ip::udp::endpoint{asio::ip::make_address("127.0.0.1"), 0});
  const std::vector<std::uint8_t> probe(kMediaPathProbe.begin(), kMediaPathProbe.end());
  spawn_send_datagram_once(ctx.get_executor(), sender, probe, receiver.local_endpoint());
  // A closed socket and a missing one end the task quietly.
  auto closed = std::make_shared<asio::ip::udp::socket>(ctx, asio::ip::udp::endpoint{asio::ip::make_address("127.0.0.1"), 0});
  closed->close();
  spawn_send_datagram_once(ctx.get_executor(), closed, probe, receiver.local_endpoint());
  spawn_send_datagram_once(ctx.get_executor(), nullptr, probe, receiver.local_endpoint());
  ctx.run();

  std::array<std::uint8_t, 64> buffer{};
  asio::ip::udp::endpoint from;
  const auto got = receiver.receive_from(asio::buffer(buffer), from);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got)), probe);
  EXPECT_EQ(from, sender->local_endpoint());
  EXPECT_EQ(receiver.available(), 0u);
}

}  // namespace
}  // namespace vyn::media
