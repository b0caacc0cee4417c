/*
 * Prepares a call's media before any task runs: it binds an IPv4 RTP socket, marks it, writes the
 * SDP offer around the port actually bound and fills a new MediaSession's records. Socket errors
 * come back as the error value, while a failing random generator throws out of the coroutine. The
 * socket and the offer are in place by the time the session is returned.
 */
#include "core/media/local_media.hpp"

#include <netinet/in.h>
#include <openssl/rand.h>
#include <sys/socket.h>

#include <algorithm>
#include <asio/this_coro.hpp>
#include <fmt/format.h>

#include "core/media/unpolled_socket_context.hpp"
#include "core/sdp/codec_offer.hpp"
#include "core/sdp/sdp_builder.hpp"

namespace vyn::media {
namespace {

// Fills the object's bytes directly, so T must be a plain type for which any bit pattern is valid,
// as the unsigned integers used here are.
template <class T>
T random_value() {
  T value{};
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1) {
    throw std::runtime_error("random generator failed");
  }
  return value;
}

// The socket's type-of-service byte, written even when 0; a failure keeps the system's
// default marking.
void set_type_of_service(asio::ip::udp::socket& socket, std::uint8_t tos) {
  const int value = tos;
  asio::error_code error;
  if (socket.local_endpoint(error).address().is_v6()) {
    ::setsockopt(socket.native_handle(), IPPROTO_IPV6, IPV6_TCLASS, &value, sizeof value);
  } else {
    ::setsockopt(socket.native_handle(), IPPROTO_IP, IP_TOS, &value, sizeof value);
  }
}

// Keeps the caller's order of preference. Unknown names are skipped, and of two entries with one
// payload type the first stays, since a payload type can stand for only one format in the offer.
// Telephone events go last, one per clock: Opus with PCMU gives clocks 48000 and 8000, hence two
// event entries.
std::vector<sdp::CodecOfferEntry> codec_offers(const std::vector<std::string>& names, std::uint32_t opus_bitrate) {
  std::vector<sdp::CodecOfferEntry> offers;
  for (const std::string& name : names) {
    auto offer = sdp::codec_offer_entry(name, opus_bitrate);
    if (!offer) continue;
    const bool taken = std::ranges::any_of(
        offers, [&](const sdp::CodecOfferEntry& e) { return e.payload_type == offer->payload_type; });
    if (!taken) offers.push_back(std::move(*offer));
  }
  // Events at the clock of each audio codec offered: a far end that takes Opus counts
  // digit durations at 48000 Hz.
  std::vector<std::uint32_t> clocks;
  for (const sdp::CodecOfferEntry& e : offers) {
    const sdp::VoiceCodec kind = sdp::parse_codec_name(e.name);
    if (kind == sdp::VoiceCodec::Opus && std::ranges::find(clocks, 48000u) == clocks.end()) clocks.push_back(48000);
    if ((kind == sdp::VoiceCodec::Pcmu || kind == sdp::VoiceCodec::Pcma) && std::ranges::find(clocks, 8000u) == clocks.end()) {
      clocks.push_back(8000);
    }
  }
  if (clocks.empty()) clocks.push_back(8000);
  for (const std::uint32_t clock : clocks) {
    const std::string rtpmap = fmt::format("telephone-event/{}", clock);
    // The names may already have brought in an event entry at this clock; a second one would
    // repeat it.
    const bool listed = std::ranges::any_of(offers, [&](const sdp::CodecOfferEntry& e) {
      return e.rtpmap_value.find(rtpmap) != std::string::npos;
    });
    if (listed) continue;
    offers.push_back(sdp::telephone_event_offer(
        clock == 48000 ? opus_telephone_event_payload_type : default_telephone_event_payload_type, clock));
  }
  return offers;
}

}  // namespace

asio::awaitable<std::expected<std::shared_ptr<MediaSession>, std::error_code>> prepare_local_media(
    LocalMediaInputs inputs) {
  asio::any_io_executor executor = co_await asio::this_coro::executor;
  if (inputs.media_executor) executor = *inputs.media_executor;
  auto socket = std::make_shared<asio::ip::udp::socket>(unpolled_socket_context());
  asio::error_code error;
  socket->open(asio::ip::udp::v4(), error);
  if (!error) {
    socket->bind({asio::ip::address_v4::any(), inputs.local_rtp_port}, error);
  }
  if (error) {
    co_return std::unexpected(error);
  }
  set_type_of_service(*socket, inputs.rtp_tos);
  // With a requested port of 0 the number exists only after the bind, so the offer and
  // `local_endpoint` use this answer. The session's own `local_rtp_port` keeps the requested
  // value, 0 included.
  const auto bound = socket->local_endpoint(error);
  if (error) {
    co_return std::unexpected(error);
  }

  auto session = std::make_shared<MediaSession>(executor, inputs.playout_target_ms);
  MediaShared& s = *session->shared;
  session->local_offer.value =
      sdp::build_sdp(inputs.user_name, inputs.local_address, bound.port(), codec_offers(inputs.codec_names, inputs.opus_bitrate),
                     media_security_mode_for(inputs.srtp_offer_mode), std::nullopt);
  s.cname = inputs.user_name + "@" + inputs.local_address;
  // Must follow set_type_of_service(): replace() reads the marking back from the socket and stores
  // it as a fact.
  s.socket.replace(socket);
  s.local_endpoint = LocalEndpoint{inputs.local_address, bound.port()};
  // A starting value from the first preference, not the outcome of an answer.
  s.negotiated_codec.value =
      inputs.codec_names.empty() ? sdp::VoiceCodec::Pcmu : sdp::parse_codec_name(inputs.codec_names.front());
  s.rtp_sequence.store(random_value<std::uint16_t>());
  s.stats.value = new_media_stats(inputs.rtp_tos);
  s.timing_marks.value.call_start = runtime::MonotonicClock::now();
  s.local_ssrc = random_value<std::uint32_t>();
  s.opus_bitrate = inputs.opus_bitrate;
  session->local_rtp_port = inputs.local_rtp_port;
  session->srtp_offer_mode = inputs.srtp_offer_mode;
  session->rtp_tos = inputs.rtp_tos;
  co_return session;
}

}  // namespace vyn::media
