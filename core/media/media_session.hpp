#pragma once

// One call's media: the RTP socket, the records its tasks share, the SRTP state, the
// statistics and the timing marks; and starting and stopping its tasks.
//
// Every record the tasks share lives in MediaShared, which each task holds by a shared
// reference of its own, so a task never needs the session itself. Inside it each record
// has its own lock or is atomic, and a task holds one of those locks at a time, except
// in these nestings, which fix the lock order:
//   peer filter -> statistics -> reception state's last-SR lock
//   session map -> timing marks (the registry, media_registry.hpp)

#include <asio/any_io_executor.hpp>
#include <asio/ip/udp.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/media/call_audio_binding.hpp"
#include "core/media/capture_watchdog.hpp"
#include "core/media/codec_catalogue.hpp"
#include "core/media/frame_wake.hpp"
#include "core/media/level_meter.hpp"
#include "core/media/peer_filter.hpp"
#include "core/media/playout_queue.hpp"
#include "core/media/reception_state.hpp"
#include "core/media/rtcp/interarrival_jitter.hpp"
#include "core/media/srtp/srtp_state.hpp"
#include "core/media/stats/call_audio_report.hpp"
#include "core/media/stats/media_stats_snapshot.hpp"
#include "core/media/stats/media_timing_marks.hpp"
#include "core/media/telephone_event.hpp"
#include "core/runtime/channel.hpp"
#include "core/runtime/clock.hpp"
#include "core/runtime/task.hpp"
#include "core/sdp/local_description.hpp"
#include "core/sdp/voice_codec.hpp"

namespace vyn::media {

using Instant = runtime::MonotonicClock::time_point;

inline constexpr std::size_t capture_queue_frames = 32;
inline constexpr std::uint32_t default_playout_target_ms = 60;
inline constexpr std::uint8_t default_telephone_event_payload_type = 101;
// Offered beside Opus, at its clock.
inline constexpr std::uint8_t opus_telephone_event_payload_type = 100;

// A value and the mutex that guards it.
template <class T>
struct Guarded {
  mutable std::mutex mutex;
  T value{};

  template <class F>
  auto with(F&& f) {
    const std::lock_guard lock(mutex);
    return f(value);
  }
  template <class F>
  auto with(F&& f) const {
    const std::lock_guard lock(mutex);
    return f(value);
  }
};

// One 20 ms capture frame with the capture generation and tick count at its hand-over.
struct CaptureFrame {
  std::vector<std::int16_t> samples;
  std::uint64_t generation = 0;
  std::uint64_t tick = 0;
};

using CaptureQueue = runtime::Channel<CaptureFrame>;

// The RTP socket; the network-change handling may replace or remove it at any time, so
// every use reads it anew. The socket itself is used on the session's executor only (a
// socket object is not safe for use from two threads at once); what other threads want
// to know of it (its local address and traffic class) is read once when it is installed.
class SocketHolder {
 public:
  using Socket = asio::ip::udp::socket;
  struct Facts {
    std::optional<asio::ip::udp::endpoint> local;
    std::optional<std::uint32_t> tos_readback;
  };

  std::shared_ptr<Socket> get() const {
    const std::shared_lock lock(mutex_);
    return socket_;
  }
  Facts facts() const {
    const std::shared_lock lock(mutex_);
    return facts_;
  }
  // Installs a socket nobody else uses yet (or none); returns the one it replaces.
  std::shared_ptr<Socket> replace(std::shared_ptr<Socket> socket);

 private:
  mutable std::shared_mutex mutex_;
  std::shared_ptr<Socket> socket_;
  Facts facts_;
};

struct LocalEndpoint {
  std::string address;
  std::uint16_t port = 0;
};

using MediaFaultSink = std::function<void(const MediaFault&)>;

class DatagramIntake;

// The records the session's tasks share.
struct MediaShared {
  explicit MediaShared(std::uint32_t playout_target_ms) : playout(playout_target_ms) {}

  SocketHolder socket;
  std::shared_mutex local_endpoint_mutex;
  LocalEndpoint local_endpoint;
  Guarded<MediaPeerFilter> peer_filter;
  std::atomic<std::uint8_t> audio_payload_type{0};
  Guarded<sdp::VoiceCodec> negotiated_codec;
  std::atomic<std::uint16_t> rtp_sequence{0};
  std::atomic<std::uint32_t> rtp_timestamp{0};
  PlayoutQueue playout;
  LevelMeter send_level;
  LevelMeter receive_level;
  std::atomic<bool> stop{false};
  std::atomic<bool> muted{false};
  std::atomic<std::uint32_t> mic_gain{100};
  std::atomic<bool> paused{false};
  std::atomic<bool> remote_hold{false};
  std::atomic<std::uint64_t> capture_generation{0};
  std::atomic<bool> media_started{false};
  std::atomic<std::uint64_t> tick_counter{0};
  CaptureQueue capture_queue{capture_queue_frames};
  FrameWake frame_wake;  // how a frame queued above wakes the send task
  Guarded<MediaStatsSnapshot> stats;
  SrtpState srtp;
  Guarded<std::deque<DtmfEvent>> dtmf_send_queue;
  Guarded<DtmfReceiveState> dtmf_receive;
  std::atomic<std::uint8_t> telephone_event_payload_type{default_telephone_event_payload_type};
  // The clock event durations count in; 0 while the far end takes no telephone-event.
  std::atomic<std::uint32_t> telephone_event_clock_rate{8000};
  RtpReceptionState reception;
  InterarrivalJitter reception_jitter;  // written by the receive task only
  Guarded<MediaTimingMarks> timing_marks;
  CaptureWatchdog capture_watchdog;
  Guarded<MediaFaultSink> fault_sink;
  // Fixed at creation.
  std::uint32_t local_ssrc = 0;
  std::uint32_t opus_bitrate = 24000;
  std::string cname;
};

class MediaSession {
 public:
  MediaSession(asio::any_io_executor executor, std::uint32_t playout_target_ms);
  MediaSession(const MediaSession&) = delete;
  MediaSession& operator=(const MediaSession&) = delete;
  ~MediaSession();

  // Where the session's tasks run and its socket is used: one strand, so a call's
  // media work is serial and never hands a packet to a second thread.
  asio::any_io_executor executor;
  Guarded<sdp::LocalDescription> local_offer;
  std::shared_ptr<MediaShared> shared;
  Guarded<SessionAudioFacts> call_audio;
  // Installed once by the call's set-up (dial or answer); absent before.
  Guarded<std::optional<CallAudioBinding>> audio_binding;
  // The capture queue's receiving end, until the audio task takes it.
  std::atomic<bool> capture_receiver_available{true};
  struct PendingFrame {
    std::uint64_t generation = 0;
    std::optional<std::vector<std::int16_t>> samples;
  };
  Guarded<PendingFrame> pending_frame;
  Guarded<std::vector<runtime::TaskHandle>> task_handles;
  // Where the receive task and the send tick read the socket; made by the first of them.
  Guarded<std::shared_ptr<DatagramIntake>> intake;
  std::uint16_t local_rtp_port = 0;  // as configured; 0 = any
  SrtpOfferMode srtp_offer_mode = SrtpOfferMode::None;
  std::uint8_t rtp_tos = 0;
  std::atomic<bool> started{false};
  std::atomic<bool> receive_task_started{false};
  std::atomic<bool> remote_media_applied{false};
};

// Starts the receive (unless early media started it), audio and RTCP tasks once.
void start_media_session(const std::shared_ptr<MediaSession>& session);

// Sends the last RTCP packet (a goodbye to the learned peer), then aborts the tasks and
// empties the playout queue.
asio::awaitable<void> stop_media_session(std::shared_ptr<MediaSession> session);

// Creates the receive task; the caller sets receive_task_started first and keeps the
// handle in the session's task handles. It reads while no send tick does.
runtime::TaskHandle spawn_media_tasks(const std::shared_ptr<MediaSession>& session);

// Installs a new RTP socket (or none) and closes the old one on the session's strand,
// which ends a receive waiting on it; the receive task or the next send tick then reads
// the new one.
void replace_media_socket(MediaSession& session, std::shared_ptr<asio::ip::udp::socket> socket);

// Local hold and resume.
void set_media_paused(MediaSession& session, bool paused);

// The session's part of the audio backend's capture push. Errors: "media session is not
// running", "remote RTP endpoint is not ready", and a full queue (its own text below).
std::expected<void, std::string> offer_capture_frame(MediaSession& session, std::span<const std::int16_t> samples,
                                                     Instant now);

// The audio backend's take of one playout frame.
void pull_far_end_frame(MediaSession& session, std::span<float, playout_frame_samples> out, Instant now);

}  // namespace vyn::media
