// baresip calls a session over SIP on 127.0.0.1; the test answers the INVITE itself with
// the session's own SDP (our user agent is not part of this test). Audio flows both ways
// and one DTMF digit reaches baresip as a single key press.

#include <gtest/gtest.h>

#include <asio/ip/udp.hpp>
#include <regex>
#include <thread>

#include "core/media/local_media.hpp"
#include "core/media/media_session.hpp"
#include "core/runtime/block_on.hpp"
#include "core/runtime/runtime.hpp"
#include "tests/media/loopback_call.hpp"
#include "tests/media/tone.hpp"
#include "tests/support/baresip.hpp"

namespace vyn::media {
namespace {

using namespace std::chrono_literals;
using Clock = runtime::MonotonicClock;
using udp = asio::ip::udp;

// Waits up to `timeout` for a SIP request whose method is `method`.
std::optional<std::pair<std::string, udp::endpoint>> read_request(udp::socket& socket, const std::string& method,
                                                                  std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  std::array<char, 8192> buffer{};
  while (std::chrono::steady_clock::now() < end) {
    // receive_from blocks, so it is called only once data is waiting; otherwise the timeout could
    // not end the loop.
    if (socket.available() == 0) {
      std::this_thread::sleep_for(10ms);
      continue;
    }
    udp::endpoint from;
    const std::size_t n = socket.receive_from(asio::buffer(buffer), from);
    std::string text(buffer.data(), n);
    // The space keeps a longer method name from matching. Datagrams that do not match are read and
    // dropped, so callers must ask for requests in the order they arrive.
    if (text.starts_with(method + " ")) return std::pair{text, from};
  }
  return std::nullopt;
}

// Returns the first matching header as a whole line with its CRLF, or an empty string when there
// is none, so that response() can simply join the results.
std::string header_line(const std::string& message, const std::string& name) {
  const std::regex pattern("^(" + name + ":[^\r\n]*)\r\n", std::regex::icase | std::regex::multiline);
  std::smatch match;
  return std::regex_search(message, match, pattern) ? match[1].str() + "\r\n" : std::string();
}

std::string response(const std::string& request, const std::string& status, const std::string& body,
                     std::uint16_t sip_port) {
  std::string to = header_line(request, "To");
  // The answering side has to add its own tag to To. It goes in before the CRLF that ends the
  // line, hence size() - 2, which needs the request to have a To line.
  if (to.find("tag=") == std::string::npos) to.insert(to.size() - 2, ";tag=vyn1");
  std::string out = "SIP/2.0 " + status + "\r\n";
  // Every Via line, in order.
  std::smatch match;
  const std::regex via("^(Via:[^\r\n]*)\r\n", std::regex::icase | std::regex::multiline);
  // header_line stops at its first match, but a response must carry back all the Via lines because
  // it is routed by them.
  for (auto it = std::sregex_iterator(request.begin(), request.end(), via); it != std::sregex_iterator(); ++it) {
    out += (*it)[1].str() + "\r\n";
  }
  out += header_line(request, "From") + to + header_line(request, "Call-ID") + header_line(request, "CSeq");
  out += "Contact: <sip:alice@127.0.0.1:" + std::to_string(sip_port) + ">\r\n";
  if (!body.empty()) out += "Content-Type: application/sdp\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return out;
}

// The order of the setup matters: local media comes first because the answer carries its SDP, the
// INVITE then gives the far media port, and the session is connected and started only after
// baresip has acknowledged the answer and reports the call as established.
TEST(BaresipCall, AudioBothWaysAndOneDigit) {
  auto baresip = test::Baresip::start({.audio_source = "ausine,440"});
  ASSERT_TRUE(baresip) << baresip.error();

  runtime::Runtime rt{2, "media-bs"};
  auto prepared = runtime::block_on(rt.executor(), prepare_local_media({.local_address = "127.0.0.1",
                                                                         .codec_names = {"PCMU", "telephone-event"},
                                                                         .user_name = "alice"}));
  ASSERT_TRUE(prepared) << prepared.error().message();
  const auto session = *prepared;
  MediaShared& s = *session->shared;

  asio::io_context context;
  // Port 0 lets the system pick a free port, which is read back for the dialled address and for
  // the Contact line.
  udp::socket sip(context, {asio::ip::make_address("127.0.0.1"), 0});
  const std::uint16_t sip_port = sip.local_endpoint().port();
  ASSERT_TRUE(baresip->command("dial", "sip:alice@127.0.0.1:" + std::to_string(sip_port)));
  const auto invite = read_request(sip, "INVITE", 5s);
  ASSERT_TRUE(invite) << "no INVITE from baresip";
  std::smatch media;
  ASSERT_TRUE(std::regex_search(invite->first, media, std::regex("m=audio ([0-9]+) ")));
  // The port in the INVITE's SDP is where baresip expects our audio.
  const auto far_media = static_cast<std::uint16_t>(std::stoi(media[1].str()));
  const std::string answer = response(invite->first, "200 OK", session->local_offer.value.sdp_text, sip_port);
  sip.send_to(asio::buffer(answer), invite->second);
  ASSERT_TRUE(read_request(sip, "ACK", 5s)) << "no ACK";
  ASSERT_TRUE(baresip->wait_event("CALL_ESTABLISHED"));

  testing::connect_loopback(*session, far_media, sdp::VoiceCodec::Pcmu, 0);
  start_media_session(session);

  std::vector<float> played;
  std::array<float, 320> frame{};
  auto next = std::chrono::steady_clock::now();
  for (std::uint64_t n = 0; n < 150; ++n) {  // 3 s
    // The digit is queued 1.5 s in, with audio already flowing on both sides of it.
    if (n == 75) {
      s.dtmf_send_queue.with([](std::deque<DtmfEvent>& q) { q.push_back(DtmfEvent{.event = 5}); });
    }
    // The offset n * 320 continues the tone where the last frame stopped, so there are no jumps
    // between frames.
    offer_capture_frame(*session, testing::tone_frame(1000.0, n * 320), Clock::now());
    pull_far_end_frame(*session, frame, Clock::now());
    played.insert(played.end(), frame.begin(), frame.end());
    // Waiting for fixed instants, not for 20 ms after each pass, keeps the time spent in the loop
    // from adding up.
    next += 20ms;
    std::this_thread::sleep_until(next);
  }
  const auto digit = baresip->wait_event("CALL_DTMF_START", 2000ms);
  ASSERT_TRUE(digit) << digit.error();
  EXPECT_EQ(digit->value("param", ""), "5");
  // Leaves time for a wrongly repeated key press to show up before the presses are counted.
  std::this_thread::sleep_for(300ms);
  int presses = 0;
  for (const auto& event : baresip->events()) {
    if (event.value("type", "") == "CALL_DTMF_START") ++presses;
  }
  EXPECT_EQ(presses, 1);

  // The session is stopped before its statistics are copied, so that the counts are final.
  runtime::block_on(rt.executor(), stop_media_session(session));
  (void)baresip->command("hangup");
  const auto stats = s.stats.with([](const MediaStatsSnapshot& st) { return st; });
  // Three seconds hold about 150 ticks; the bounds leave room for start-up and timing on a busy
  // machine.
  EXPECT_GT(stats.packets_sent, 140u);
  EXPECT_EQ(stats.dtmf_packets_sent, 11u);
  EXPECT_GT(stats.packets_received, 100u);
  EXPECT_EQ(stats.rtp_dropped_foreign_source, 0u);
  // Skips the first second, 16000 samples, so that the start of the call does not weigh in.
  // baresip plays 440 Hz while we send 1000 Hz, so our own tone coming back would not pass.
  EXPECT_GT(testing::tone_dominance(std::span<const float>(played).subspan(16000), 440.0), 50.0);
}

}  // namespace
}  // namespace vyn::media
