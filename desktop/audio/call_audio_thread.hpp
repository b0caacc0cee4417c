#pragma once

// The call-audio thread: runs one call's microphone and speaker from the start of
// its audio until the call ends or its audio is stopped. It polls (the first poll at
// once, then every 250 ms; a control message is acted on at once), checks the
// endpoints every 2 s and restarts the streams on a restart request, a device
// change, a failed microphone or a failed speaker, reports new audio faults and
// hands over the final quality sample once the call has ended.
//
// The loop is a step function so that its timing can be driven with explicit
// instants; `run_call_audio_thread` drives it from the control channel.

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/media/stats/media_stats_snapshot.hpp"
#include "core/media/stats/qos_report.hpp"
#include "desktop/audio/call_audio_entry.hpp"
#include "desktop/audio/device_start.hpp"
#include "desktop/audio/quality_report_sink.hpp"
#include "desktop/audio/thread_channels.hpp"

namespace vyn::audio {

struct CallAudioTiming {
    std::chrono::milliseconds poll{250};
    std::chrono::milliseconds endpoint_check{2000};
    std::chrono::milliseconds capture_release_poll{100};
    std::chrono::seconds capture_release_limit{1800};
};

struct CallView {
    std::string sip_call_id;
    bool ended = false;
};

struct DeviceStartRequest {
    EndpointCandidates candidates;
    std::optional<MicrophoneCapture> prepared;
    SharedCapture reuse;
    std::optional<std::vector<std::string>> order;
    SharedCapture previous;
};

// What the thread asks of the engine and the audio host for its call.
class CallAudioWorld {
  public:
    virtual ~CallAudioWorld() = default;
    virtual std::optional<CallView> snapshot() = 0;
    virtual std::optional<media::MediaStatsSnapshot> stats() = 0;
    virtual std::optional<media::QosReport> quality() = 0;
    virtual void note_device_open() = 0;
    virtual EndpointCandidates candidates() = 0;
    virtual std::expected<CallAudioStreams, std::string> start_devices(DeviceStartRequest request) = 0;
    virtual void publish_facts(const CallAudioStreams* streams) = 0;
    virtual void log(std::string_view level, std::string_view text) = 0;
};

struct SinkSlot {
    std::mutex mutex;
    SharedQualityReportSink sink;  // under mutex
};

inline constexpr std::string_view kCallEndedText = "call ended or media session was released";
inline constexpr std::size_t kCallFaultLimit = 8;

// The accepted audio faults merged into the call's list (at most 8, first seen
// first); true when a fault not seen before appeared, even one the full list drops.
bool merge_call_faults(std::vector<media::MediaFault>& list, const std::vector<media::MediaFault>& seen);

enum class PollWake { timed_out, restart, stop, closed };

class CallAudioLoop {
  public:
    using Instant = runtime::MonotonicClock::time_point;

    CallAudioLoop(std::shared_ptr<CallAudioEntry> entry, std::shared_ptr<CaptureSlot> capture_slot,
                  std::shared_ptr<SinkSlot> sink_slot, SharedStartReport report, std::string call_id,
                  std::unique_ptr<CallAudioWorld> world, std::optional<MicrophoneCapture> prepared,
                  SharedCapture reuse, Instant started, CallAudioTiming timing = {});
    ~CallAudioLoop();
    CallAudioLoop(const CallAudioLoop&) = delete;
    CallAudioLoop& operator=(const CallAudioLoop&) = delete;

    // How long the next wait on the control channel may last.
    std::chrono::milliseconds next_wait() const { return next_wait_; }
    // One poll after the wait ended with `wake`; false once the thread is to end.
    bool poll(PollWake wake, Instant now);

    // For tests and the facts: the running streams, if any.
    const CallAudioStreams* streams() const { return streams_ ? &*streams_ : nullptr; }
    const std::vector<media::MediaFault>& faults() const { return faults_; }
    std::size_t starts() const { return starts_; }

  private:
    void finish_stop();
    void finish_ended();
    void report_quality_once(bool ended);
    void wait_capture_release();
    void merge_and_report(const std::optional<media::MediaStatsSnapshot>& stats);
    void note_capture_restart(const std::optional<media::MediaStatsSnapshot>& stats);
    // Whether the entry's capture serves this call, or no call: only then may this
    // call's thread restart it.
    bool capture_serves_this_call() const;
    // False when the thread is to end (the stop flag was found set after a start).
    bool endpoint_check();
    bool start_streams(const std::optional<std::string>& input, const std::optional<std::string>& output,
                       EndpointCandidates candidates);
    void send_report(std::optional<std::string> failure);

    std::shared_ptr<CallAudioEntry> entry_;
    std::shared_ptr<CaptureSlot> capture_slot_;
    std::shared_ptr<SinkSlot> sink_slot_;
    SharedStartReport report_;
    std::string call_id_;
    std::unique_ptr<CallAudioWorld> world_;
    std::optional<MicrophoneCapture> prepared_;
    SharedCapture reuse_;
    CallAudioTiming timing_;

    std::optional<std::string> sip_call_id_;
    std::optional<CallAudioStreams> streams_;
    std::optional<std::pair<std::string, std::optional<std::string>>> opened_pair_;
    std::optional<std::vector<std::string>> pending_order_;
    std::uint64_t last_restart_requests_ = 0;
    Instant next_check_;
    std::chrono::milliseconds next_wait_{0};
    std::vector<media::MediaFault> faults_;
    std::optional<media::QosReport> sample_;
    bool reported_ = false;
    std::optional<std::string> log_key_;
    std::size_t starts_ = 0;
};

// Runs the loop on the calling thread until it ends, waiting on `control`.
void run_call_audio_thread(CallAudioLoop& loop, ControlChannel& control);

}  // namespace vyn::audio
