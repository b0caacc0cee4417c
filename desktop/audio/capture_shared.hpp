#pragma once

// One opened microphone's shared record: its converter, where its frames go, its
// counters and timing marks. The stream's callbacks, the call-audio thread and the
// backend's operations share it by reference count.
//
// Lock order: the DSP mutex (whole input buffer), then the held-frame, target and
// pacing mutexes, each released before the next; under the pacing mutex the bridge's
// own locks, then the input error text, first attach, first push (with the first push
// time inside) and the pacing totals, each alone.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/softphone_engine.hpp"
#include "core/runtime/clock.hpp"
#include "core/runtime/standing_depth.hpp"
#include "desktop/audio/audio_records.hpp"
#include "desktop/audio/resampler.hpp"

namespace vyn::audio {

using Instant = runtime::MonotonicClock::time_point;

// Wall-clock milliseconds since 1970, 0 before it.
std::uint64_t unix_now_ms();

struct CaptureTarget {
    std::string call_id;
    engine::SharedMediaBridge bridge;
    bool sending = false;
};

struct PendingCaptureFrame {
    std::string call_id;
    PcmFrame frame{};
    bool paced = false;
};

// The length of a call frame at 16 kHz.
inline constexpr std::chrono::milliseconds kCaptureFrameLength{20};

// Frames that may wait for their 20 ms slot: 200 ms, enough for a device that delivers a
// tenth of a second or so at a time, without the call's sound falling behind further. A
// source that delivers larger bursts is taken from at the call's pace by the host's stream
// (its burst waits there); frames beyond this bound are dropped oldest first and counted.
// Within the bound the queue keeps only what the device's delivery needs (none for an even
// one, whose frames go as they come): frames that stood waiting longer than its gaps
// explain are dropped, quiet ones first, and counted as dropped, so a stall's backlog does
// not delay the rest of the call.
inline constexpr std::size_t kPacingQueueFrames = 10;
inline constexpr std::uint64_t kPacingFramesKept = 0;

struct CaptureShared {
    explicit CaptureShared(std::uint32_t device_rate);

    const Instant created_at;
    StreamFailedFlag input_failed = new_stream_failed_flag();

    std::mutex dsp_mutex;
    CaptureResampler resampler;           // under dsp_mutex
    std::vector<float> mono;              // under dsp_mutex, reused
    std::vector<PcmFrame> frames;         // under dsp_mutex, reused

    std::mutex target_mutex;
    std::optional<CaptureTarget> target;

    AudioErrorSlot input_error;

    std::mutex started_at_mutex;
    std::optional<std::uint64_t> capture_started_at;
    std::atomic<std::uint64_t> open_duration_ms{0};

    std::atomic<std::uint64_t> frames_produced{0};
    std::atomic<std::uint64_t> frames_dropped{0};
    std::atomic<std::uint64_t> frames_pushed{0};
    std::atomic<std::uint64_t> frames_rejected{0};
    std::atomic<std::uint64_t> frames_paced{0};

    std::mutex pacing_mutex;
    std::array<PendingCaptureFrame, kPacingQueueFrames> pending{};  // a ring
    std::size_t pending_head = 0;
    std::size_t pending_count = 0;
    std::optional<Instant> next_slot;
    runtime::StandingDepth pacing_standing{{.keep = kPacingFramesKept}};

    std::mutex first_attach_mutex;
    std::optional<Instant> first_attach;
    std::mutex first_attach_time_mutex;
    std::optional<std::uint64_t> first_attach_time;

    std::atomic<std::uint64_t> rebind_count{0};
    std::mutex last_rebind_mutex;
    std::optional<std::uint64_t> last_rebind_time;

    std::mutex first_push_mutex;
    std::optional<Instant> first_push;
    // Written under first_push_mutex, read without it by the timing copy.
    std::atomic<std::uint64_t> attach_to_first_push_ms{0};
    std::mutex first_push_time_mutex;
    std::optional<std::uint64_t> first_push_time;

    std::atomic<std::uint64_t> device_sample_rate;

    std::mutex held_mutex;
    std::optional<PcmFrame> held_frame;

    std::atomic<bool> capture_running{false};
};

using SharedCapture = std::shared_ptr<CaptureShared>;

// Per-call paced and dropped frame totals across every microphone a call had.
struct PacingTotals {
    std::uint64_t paced = 0;
    std::uint64_t dropped = 0;
};
PacingTotals capture_pacing_totals(const std::string& call_id);

// The microphone's data callback for one buffer of interleaved samples: down-mix,
// convert to 16 kHz frames, hold the newest, deliver each.
template <class T>
void microphone_data_callback(CaptureShared& capture, std::size_t channels, std::span<const T> buffer, Instant now);

// Delivers one frame stamped `now`: counted as dropped without a sending target, else
// queued (at most `kPacingQueueFrames` wait, fewer when the device's delivery needs fewer)
// and pushed at one per 20 ms slot, a slot usable up to a slot early.
void capture_frame_callback(CaptureShared& capture, const PcmFrame& frame, Instant now);

// Counts a frame that leaves the pacing queue unsent.
void drop_pending_frame(CaptureShared& capture, const PendingCaptureFrame& entry);

// Stores "microphone frame rejected: " + text, or clears such a text (none).
void note_frame_rejection(CaptureShared& capture, const std::optional<std::string>& text);

}  // namespace vyn::audio

#include "desktop/audio/microphone_path_impl.hpp"
