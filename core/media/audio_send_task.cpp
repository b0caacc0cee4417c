#include "core/media/audio_send_task.hpp"

#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <fmt/format.h>
#include <system_error>

#include "core/media/capture_watchdog_stats.hpp"
#include "core/media/datagram_intake.hpp"
#include "core/media/rtp_packet.hpp"
#include "core/media/srtp/srtp_protect.hpp"
#include "core/runtime/interval.hpp"

namespace vyn::media {
namespace {

constexpr std::uint8_t mulaw_silence = 0xFF;
constexpr std::uint8_t alaw_silence = 0x55;

std::uint32_t timestamp_step(sdp::VoiceCodec codec) { return codec == sdp::VoiceCodec::Opus ? 960 : 160; }

}  // namespace

void apply_mic_gain(std::span<std::int16_t> samples, std::uint32_t percent) {
  if (percent == 100) {
    return;
  }
  const std::int32_t gain = static_cast<std::int32_t>(std::min<std::uint32_t>(percent, 200));
  if (gain == 100) {
    return;
  }
  for (std::int16_t& s : samples) {
    const std::int32_t scaled = static_cast<std::int32_t>(s) * gain / 100;
    s = static_cast<std::int16_t>(std::clamp(scaled, -32768, 32767));
  }
}

std::string_view send_error_kind(const std::error_code& error) {
  if (error == std::errc::connection_refused) return "ConnectionRefused";
  if (error == std::errc::connection_reset) return "ConnectionReset";
  if (error == std::errc::host_unreachable) return "HostUnreachable";
  if (error == std::errc::network_unreachable) return "NetworkUnreachable";
  if (error == std::errc::network_down) return "NetworkDown";
  if (error == std::errc::address_not_available) return "AddrNotAvailable";
  if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) return "PermissionDenied";
  if (error == std::errc::operation_would_block || error == std::errc::resource_unavailable_try_again)
    return "WouldBlock";
  if (error == std::errc::timed_out) return "TimedOut";
  if (error == std::errc::interrupted) return "Interrupted";
  return "Other";
}

std::uint32_t opus_loss_for_fraction(std::uint8_t fraction_lost) {
  const std::uint32_t p = fraction_lost > 15 ? static_cast<std::uint32_t>(fraction_lost) * 100 / 256 : 5;
  return std::min<std::uint32_t>(p, 40);
}

AudioSender::AudioSender(std::shared_ptr<MediaShared> shared)
    : shared_(std::move(shared)), codec_state_(shared_->opus_bitrate) {
  datagram_.reserve(rtp_header_size + max_encoded_payload + kSrtpTagLength);
}

void AudioSender::set_audio_error(std::string text) {
  counts_.clear_error = false;
  shared_->stats.with([&](MediaStatsSnapshot& s) { s.last_audio_error = std::move(text); });
}

void AudioSender::flush_counts() {
  if (counts_ == TickCounts{}) return;
  shared_->stats.with([&](MediaStatsSnapshot& st) {
    st.tx_held_ticks += counts_.held_ticks;
    st.capture_frames_pushed += counts_.frames_pushed;
    st.capture_frames_paced += counts_.frames_paced;
    st.tx_muted_frames += counts_.muted_frames;
    st.tx_silence_frames += counts_.silence_frames;
    st.tx_active_ticks += counts_.active_ticks;
    if (counts_.clear_error && st.last_audio_error) st.last_audio_error.reset();
  });
  counts_ = {};
}

void AudioSender::adapt_opus_loss() {
  const std::uint8_t fraction = shared_->stats.with([](const MediaStatsSnapshot& s) { return s.last_remote_fraction_lost; });
  set_opus_packet_loss(codec_state_, opus_loss_for_fraction(fraction));
}

std::optional<std::span<const std::uint8_t>> AudioSender::encode_frame(CaptureFrame& frame, std::uint64_t tick,
                                                                        bool held, sdp::VoiceCodec codec, Instant now) {
  MediaShared& s = *shared_;
  if (frame.generation != s.capture_generation.load() || s.paused.load()) {
    return std::nullopt;
  }
  if (frame.samples.size() != frame_samples) {
    set_audio_error(fmt::format("capture frame has {} samples; expected {}", frame.samples.size(), frame_samples));
    return std::nullopt;
  }
  if (!held) {
    counts_.frames_pushed += 1;
    if (frame.tick + 1 < tick) counts_.frames_paced += 1;
  }
  if (s.muted.load()) {
    std::ranges::fill(frame.samples, std::int16_t{0});
    counts_.muted_frames += 1;
  } else {
    apply_mic_gain(frame.samples, s.mic_gain.load());
  }
  s.send_level.update(audio_level(frame.samples), now);
  if (codec == sdp::VoiceCodec::Opus) {
    adapt_opus_loss();
  }
  auto encoded = encode_voice_frame(codec, frame.samples, codec_state_, encoded_);
  if (!encoded) {
    set_audio_error(std::move(encoded.error()));
    return std::nullopt;
  }
  counts_.clear_error = true;
  return std::span<const std::uint8_t>(encoded_.data(), *encoded);
}

std::optional<std::span<const std::uint8_t>> AudioSender::silence_payload(sdp::VoiceCodec codec, bool held) {
  std::size_t length = 0;
  switch (codec) {
    case sdp::VoiceCodec::Pcmu:
    case sdp::VoiceCodec::Pcma:
      length = frame_samples / 2;
      std::fill_n(encoded_.begin(), length, codec == sdp::VoiceCodec::Pcmu ? mulaw_silence : alaw_silence);
      break;
    default: {
      const PcmFrame zeros{};
      auto encoded = encode_voice_frame(codec, zeros, codec_state_, encoded_);
      if (!encoded) {
        set_audio_error(std::move(encoded.error()));
        return std::nullopt;
      }
      length = *encoded;
    }
  }
  counts_.clear_error = true;
  if (!held) {
    counts_.silence_frames += 1;
  }
  return std::span<const std::uint8_t>(encoded_.data(), length);
}

AudioSender::TickResult AudioSender::tick(Instant now, std::optional<CaptureFrame> ready) {
  MediaShared& s = *shared_;
  struct FlushAtEnd {
    AudioSender& sender;
    ~FlushAtEnd() { sender.flush_counts(); }
  } const flush{*this};
  const std::uint64_t n = s.tick_counter.fetch_add(1) + 1;
  const bool paused = s.paused.load();
  const bool held = paused || s.remote_hold.load();
  if (held) {
    counts_.held_ticks += 1;
  }
  evaluate_capture_watchdog(s, now);

  const auto destination = s.peer_filter.with([](const MediaPeerFilter& f) { return f.learned_peer; });
  if (!destination) {
    return TickResult::Nothing;
  }
  const sdp::VoiceCodec codec = s.negotiated_codec.with([](sdp::VoiceCodec c) { return c; });
  if (s.remote_hold.load()) {
    return pass_tick_held_by_peer(codec);
  }
  bool queue_ended = false;
  std::optional<CaptureFrame> frame = take_frame(paused, std::move(ready), queue_ended);
  if (queue_ended) {
    return TickResult::EndTask;
  }
  const auto payload = next_payload(frame, n, held, codec, now);
  if (!payload) {
    return TickResult::Nothing;
  }
  if (!held) {
    counts_.active_ticks += 1;
  }
  if (!write_datagram(*payload, codec)) {
    return TickResult::Nothing;
  }
  packet_ = Packet{datagram_, *destination, payload->telephone_event};
  return TickResult::Send;
}

AudioSender::TickResult AudioSender::pass_tick_held_by_peer(sdp::VoiceCodec codec) {
  MediaShared& s = *shared_;
  // Our answer to the far end's hold is recvonly or inactive: the holder must not hear
  // us. The media clock goes on, so the first packet after the resume is stamped for
  // when it was taken.
  while (s.capture_queue.try_receive()) {
  }
  s.rtp_timestamp.fetch_add(timestamp_step(codec));
  return s.capture_queue.is_closed() ? TickResult::EndTask : TickResult::Nothing;
}

std::optional<CaptureFrame> AudioSender::take_frame(bool paused, std::optional<CaptureFrame> ready,
                                                    bool& queue_ended) {
  CaptureQueue& queue = shared_->capture_queue;
  if (paused) {
    while (queue.try_receive()) {
    }
    return std::nullopt;
  }
  if (ready) {
    return ready;
  }
  auto frame = queue.try_receive();
  queue_ended = !frame && queue.is_closed();
  return frame;
}

std::optional<TelephoneEventPacket> AudioSender::next_telephone_event() {
  MediaShared& s = *shared_;
  const std::uint32_t event_clock = s.telephone_event_clock_rate.load();
  if (event_clock == 0) {
    return std::nullopt;
  }
  // Durations count in the event format's own clock, which a far end may set apart
  // from the audio's (Opus with events at 8000 Hz).
  return s.dtmf_send_queue.with([&](std::deque<DtmfEvent>& q) {
    return next_telephone_event_packet(q, static_cast<std::uint16_t>(event_clock / 50));
  });
}

std::optional<AudioSender::TickPayload> AudioSender::next_payload(std::optional<CaptureFrame>& frame,
                                                                  std::uint64_t tick, bool held,
                                                                  sdp::VoiceCodec codec, Instant now) {
  MediaShared& s = *shared_;
  const std::uint8_t event_payload_type = s.telephone_event_payload_type.load();
  if (const auto event = next_telephone_event()) {
    std::ranges::copy(event->payload, encoded_.begin());
    return TickPayload{.bytes = std::span<const std::uint8_t>(encoded_.data(), event->payload.size()),
                       .payload_type = event_payload_type,
                       .marker = event->starts_event,
                       .telephone_event = true,
                       .starts_event = event->starts_event};
  }
  std::optional<std::span<const std::uint8_t>> bytes;
  if (frame) {
    bytes = encode_frame(*frame, tick, held, codec, now);
  } else if (s.media_started.load()) {
    bytes = silence_payload(codec, held);
  }
  if (!bytes) {
    return std::nullopt;
  }
  return TickPayload{.bytes = *bytes, .payload_type = s.audio_payload_type.load()};
}

bool AudioSender::write_datagram(const TickPayload& payload, sdp::VoiceCodec codec) {
  MediaShared& s = *shared_;
  const std::uint16_t sequence = s.rtp_sequence.fetch_add(1);
  // Telephone events advance the shared timeline by the audio step too, so audio resumes
  // on it; every packet of one event repeats the timestamp of its first packet.
  std::uint32_t timestamp = s.rtp_timestamp.fetch_add(timestamp_step(codec));
  if (payload.telephone_event) {
    if (payload.starts_event) {
      event_timestamp_ = timestamp;
    }
    timestamp = event_timestamp_;
  }

  datagram_.resize(rtp_header_size + payload.bytes.size());
  write_rtp_header({.payload_type = payload.payload_type,
                    .marker = payload.marker,
                    .sequence = sequence,
                    .timestamp = timestamp,
                    .ssrc = s.local_ssrc},
                   datagram_);
  std::ranges::copy(payload.bytes, datagram_.begin() + static_cast<std::ptrdiff_t>(rtp_header_size));

  const auto protection =
      s.srtp.with_contexts([&](SrtpContextSet& contexts) { return srtp_protect(contexts.rtp_send, datagram_); });
  if (protection) {
    if (!*protection) {
      return false;
    }
    s.stats.with([](MediaStatsSnapshot& st) { st.srtp_protected += 1; });
  }
  return true;
}

void AudioSender::on_sent(Instant now) {
  MediaShared& s = *shared_;
  s.stats.with([&](MediaStatsSnapshot& st) {
    st.packets_sent += 1;
    st.bytes_sent += packet_.bytes.size();
    st.tx_frames += 1;
    if (packet_.telephone_event) st.dtmf_packets_sent += 1;
  });
  s.media_started.store(true);
  if (!first_sent_marked_) {
    s.timing_marks.with([&](MediaTimingMarks& m) { MediaTimingMarks::set_once(m.first_rtp_sent, now); });
    first_sent_marked_ = true;
  }
}

void AudioSender::on_send_failed(const std::error_code& error) {
  shared_->stats.with([&](MediaStatsSnapshot& st) {
    st.tx_send_errors += 1;
    st.tx_send_errors_last_kind = std::string(send_error_kind(error));
  });
}

namespace {

void send_packet(MediaShared& shared, AudioSender& sender, Instant now) {
  const auto socket = shared.socket.get();
  if (!socket) {
    return;
  }
  // A UDP send completes at once; waiting for it here keeps one send per tick.
  asio::error_code error;
  const auto& packet = sender.packet();
  socket->send_to(asio::buffer(packet.bytes.data(), packet.bytes.size()), packet.destination, 0, error);
  if (error) {
    sender.on_send_failed(error);
  } else {
    sender.on_sent(now);
  }
}

// Waits for the send task's next tick. While frames can go out (a peer known, the call
// neither paused nor held), a captured frame that arrives from `slot_lead` before the tick
// to `slot_grace` after it takes the tick as it comes: the capture's phase, not the
// timer's, decides when a frame leaves, and a capture a little behind the timer loses
// nothing. A frame that comes earlier waits for that point, so ticks stay at least 5 ms
// apart and the schedule, one tick per 20 ms, stays as it was.
//
// Each wait is one sleep on one timer. While frames come after the point they may leave,
// the task sleeps toward the tick's last chance and the frame's arrival cuts it short; once
// a frame came before that point, the task sleeps toward it instead and finds the next
// frame there, so the frame wakes nobody. Either way a frame costs one wake-up.
class TickWait {
 public:
  TickWait(const asio::any_io_executor& executor, MediaShared& shared)
      : shared_(shared), timer_(std::make_shared<runtime::Timer>(executor)) {
    shared_.frame_wake.attach(executor, timer_);
  }
  ~TickWait() { shared_.frame_wake.detach(); }
  TickWait(const TickWait&) = delete;
  TickWait& operator=(const TickWait&) = delete;

  // The frame that takes the tick, if one came in time.
  asio::awaitable<std::optional<CaptureFrame>> next(runtime::Interval& interval);

 private:
  bool frames_go() const {
    return !shared_.paused.load() && !shared_.remote_hold.load() &&
           shared_.peer_filter.with([](const MediaPeerFilter& f) { return f.learned_peer.has_value(); });
  }
  bool frame_waits() const { return shared_.capture_queue.size() > 0; }
  asio::awaitable<void> sleep_until(Instant deadline);
  asio::awaitable<void> sleep_until_frame_or(Instant deadline);

  MediaShared& shared_;
  std::shared_ptr<runtime::Timer> timer_;
  bool frames_come_early_ = false;
};

asio::awaitable<void> TickWait::sleep_until(Instant deadline) {
  timer_->expires_at(deadline);
  asio::error_code error;
  co_await timer_->async_wait(asio::redirect_error(asio::use_awaitable, error));
  shared_.frame_wake.count_wake();
  // A frame's wake cancels the wait too; only the task's abort ends the task.
  if (error && (co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
    throw std::system_error(error);
  }
}

asio::awaitable<void> TickWait::sleep_until_frame_or(Instant deadline) {
  shared_.frame_wake.want_frame();
  if (!frame_waits() && !shared_.capture_queue.is_closed()) {
    co_await sleep_until(deadline);
  }
  shared_.frame_wake.unwant();
}

asio::awaitable<std::optional<CaptureFrame>> TickWait::next(runtime::Interval& interval) {
  const Instant due = interval.next_tick();
  // Until a packet has gone out a tick without a frame sends nothing, so it waits for none.
  const Instant last_chance = shared_.media_started.load() ? due + slot_grace : due;
  const Instant opens = due - slot_lead;
  while (frames_go() && !shared_.stop.load()) {
    const Instant now = runtime::MonotonicClock::now();
    if (now >= last_chance) {
      break;
    }
    if (now < opens) {
      if (frames_come_early_ || frame_waits()) {
        co_await sleep_until(opens);
        frames_come_early_ = frame_waits();
      } else {
        co_await sleep_until_frame_or(last_chance);
        frames_come_early_ = runtime::MonotonicClock::now() < opens && frame_waits();
      }
      continue;
    }
    if (auto frame = shared_.capture_queue.try_receive()) {
      interval.take_early();
      co_return frame;
    }
    if (shared_.capture_queue.is_closed()) {
      break;
    }
    co_await sleep_until_frame_or(last_chance);
  }
  co_await interval.tick();
  co_return std::nullopt;
}

}  // namespace

asio::awaitable<void> audio_media_task(std::shared_ptr<MediaShared> shared, std::shared_ptr<DatagramIntake> intake) {
  const auto executor = co_await asio::this_coro::executor;
  AudioSender sender(shared);
  // The tick reads the socket for as long as this task runs (held or not), so one wake-up
  // every 20 ms serves both directions; the receive task takes over when it ends.
  const TickReading reading(std::move(intake));
  // Late ticks run back to back: every 20 ms of call owes one packet, so after a stall
  // the RTP timestamps catch up with real time and the capture queue drains.
  runtime::Interval interval(executor, runtime::MonotonicClock::now(), std::chrono::milliseconds(20),
                             runtime::MissedTicks::Burst);
  TickWait wait(executor, *shared);
  for (;;) {
    if (shared->stop.load()) {
      co_return;
    }
    auto ready = co_await wait.next(interval);
    const Instant now = runtime::MonotonicClock::now();
    // Once the peer is known the packet leaves before the received datagrams are
    // handled, so its instant does not move with their decoding; they are taken out of
    // the socket before it, though, because the far end's thread that the send wakes may
    // take this core, and the less of the tick is left after the send, the less often it
    // is cut short. Before that, a datagram read now may be what teaches the peer, and
    // this tick's packet can already go to it.
    const bool peer_known = shared->peer_filter.with([](const MediaPeerFilter& f) { return f.learned_peer.has_value(); });
    if (peer_known) {
      reading.take_batch();
    } else {
      reading.read(now);
    }
    const auto result = sender.tick(now, std::move(ready));
    if (result == AudioSender::TickResult::EndTask) {
      if (peer_known) reading.finish_read(now);
      co_return;
    }
    if (result == AudioSender::TickResult::Send) {
      send_packet(*shared, sender, now);
    }
    if (peer_known) reading.finish_read(now);
  }
}

}  // namespace vyn::media
