#pragma once

// The audio send task: every 20 ms at most one RTP packet to the learned peer, carrying
// the next captured frame, a telephone event, or silence.

#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/media/media_session.hpp"
#include "core/media/telephone_event.hpp"
#include "core/media/voice_codec_state.hpp"

namespace vyn::media {

// The per-tick work of the send task, without the timer and the socket.
class AudioSender {
 public:
  explicit AudioSender(std::shared_ptr<MediaShared> shared);

  struct Packet {
    std::span<const std::uint8_t> bytes;  // valid until the next tick
    asio::ip::udp::endpoint destination;
    bool telephone_event = false;
  };

  enum class TickResult : std::uint8_t { Nothing, Send, EndTask };

  // Runs one tick; on Send, packet() is what to send. `ready` is a captured frame the
  // task already took from the capture queue for this tick; without one the tick takes
  // the next queued frame itself.
  TickResult tick(Instant now, std::optional<CaptureFrame> ready = std::nullopt);
  const Packet& packet() const noexcept { return packet_; }

  void on_sent(Instant now);
  void on_send_failed(const std::error_code& error);

 private:
  // What one tick's packet carries, before its RTP header.
  struct TickPayload {
    std::span<const std::uint8_t> bytes;  // in encoded_
    std::uint8_t payload_type = 0;
    bool marker = false;
    bool telephone_event = false;
    bool starts_event = false;
  };

  // The tick of a call the far end holds: nothing goes out, the media clock goes on.
  TickResult pass_tick_held_by_peer(sdp::VoiceCodec codec);
  // The frame the tick carries: `ready`, else the next queued one; none while paused, when
  // the queue is emptied. `queue_ended` tells a queue closed with nothing left.
  std::optional<CaptureFrame> take_frame(bool paused, std::optional<CaptureFrame> ready, bool& queue_ended);
  std::optional<TelephoneEventPacket> next_telephone_event();
  // A telephone event before the frame, the frame before silence; silence only once a
  // packet has gone out.
  std::optional<TickPayload> next_payload(std::optional<CaptureFrame>& frame, std::uint64_t tick, bool held,
                                          sdp::VoiceCodec codec, Instant now);
  // Numbers, stamps and (with SRTP) protects the packet into datagram_; false when the
  // protection fails.
  bool write_datagram(const TickPayload& payload, sdp::VoiceCodec codec);
  std::optional<std::span<const std::uint8_t>> encode_frame(CaptureFrame& frame, std::uint64_t tick, bool held,
                                                            sdp::VoiceCodec codec, Instant now);
  std::optional<std::span<const std::uint8_t>> silence_payload(sdp::VoiceCodec codec, bool held);
  void adapt_opus_loss();
  void set_audio_error(std::string text);
  void flush_counts();

  // What a tick adds to the statistics, written under one lock at its end rather than
  // one lock per counter.
  struct TickCounts {
    std::uint32_t held_ticks = 0;
    std::uint32_t frames_pushed = 0;
    std::uint32_t frames_paced = 0;
    std::uint32_t muted_frames = 0;
    std::uint32_t silence_frames = 0;
    std::uint32_t active_ticks = 0;
    bool clear_error = false;
    bool operator==(const TickCounts&) const = default;
  };
  TickCounts counts_;
  bool first_sent_marked_ = false;

  std::shared_ptr<MediaShared> shared_;
  VoiceCodecState codec_state_;
  EncodedPayload encoded_{};
  std::vector<std::uint8_t> datagram_;
  std::uint32_t event_timestamp_ = 0;
  Packet packet_;
};

// The microphone gain in percent: 100 unchanged, above 200 as 200.
void apply_mic_gain(std::span<std::int16_t> samples, std::uint32_t percent);

// The short kind name of a socket send error ("ConnectionRefused", ..., "Other").
std::string_view send_error_kind(const std::error_code& error);

// The Opus packet-loss percentage for the peer's fraction-lost byte.
std::uint32_t opus_loss_for_fraction(std::uint8_t fraction_lost);

class DatagramIntake;

// Each tick first reads what the socket holds (through `intake`, when given), then sends.
// A captured frame that is ready takes its tick up to `slot_lead` before the tick falls
// due, so it leaves as it comes instead of waiting out the tick's phase; a tick that finds
// no frame waits `slot_grace` for one before it sends silence, so a frame a little late
// is not replaced by silence and pushed a tick further back.
inline constexpr std::chrono::milliseconds slot_lead{15};
inline constexpr std::chrono::milliseconds slot_grace{15};
asio::awaitable<void> audio_media_task(std::shared_ptr<MediaShared> shared, std::shared_ptr<DatagramIntake> intake);

}  // namespace vyn::media
