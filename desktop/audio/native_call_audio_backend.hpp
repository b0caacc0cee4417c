#pragma once

// The call-audio backend on a real (or the fake) audio host: a call table of
// entries, each with its own call-audio thread, the capture slot and the sink slot.
//
// Lock order: the table lock, then an entry's capture lock, then a capture's own
// locks, the entry's failure text lock or the capture slot lock; the table lock,
// then the warm-up slot lock or an entry's thread handle lock (one at a time). The
// sink slot lock, the outbound watch slot's lock, the ringback table lock and a
// ringback record's handle locks are taken alone.
//
// Every thread the backend starts is its own: destroying the backend cancels the
// warm-up, stops and joins the outbound watch and the ring watches, ends the ringback
// sessions and stops each call's audio.

#include <chrono>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "desktop/audio/thread_factory.hpp"
#include "desktop/audio/call_audio_backend.hpp"
#include "desktop/audio/call_audio_thread.hpp"
#include "desktop/audio/outbound_watch.hpp"
#include "desktop/audio/owned_threads.hpp"
#include "desktop/audio/ring_watch.hpp"
#include "desktop/audio/warm_up_thread.hpp"

namespace vyn::audio {

inline constexpr std::string_view kMicrophoneNotOpenedText = "the microphone could not be opened";
inline constexpr std::string_view kMonitorExitedText = "native audio stream monitor exited during startup";
inline constexpr std::string_view kRecoveryMonitorText = "start audio-device recovery monitor";

struct NativeBackendSetup {
    std::shared_ptr<platform::AudioHost> host;
    // The selected microphone, resolved against the device lists.
    std::function<std::optional<AudioDevice>(engine::EngineCore&)> selected_input;
    AudioLogFunction log;
    ErrorLineFunction error_line;
    CallAudioTiming timing;
    OutboundWatchTiming outbound_watch;
    RingbackTiming ringback;
    // What the ring watch and the ringback threads read from the engine (none: the
    // engine itself).
    std::function<SharedRingEngineView(engine::SharedEngine)> ring_view;
    std::chrono::milliseconds start_budget{5000};
    std::chrono::milliseconds stop_budget{3000};
    // Creates the call-audio and warm-up threads.
    ThreadFactory start_thread = start_system_thread;
};

class NativeCallAudioBackend final : public CallAudioBackend {
  public:
    explicit NativeCallAudioBackend(NativeBackendSetup setup);
    NativeCallAudioBackend(const NativeCallAudioBackend&) = delete;
    NativeCallAudioBackend& operator=(const NativeCallAudioBackend&) = delete;
    ~NativeCallAudioBackend() override;

    std::optional<std::string> start_call_audio(engine::SharedEngine engine, std::string_view call_id) override;
    void stop_call_audio(std::string_view call_id) override;
    void restart_all_call_audio(engine::SharedEngine engine) override;
    CallAudioStatus call_audio_status(std::string_view call_id) override;
    void mark_call_audio_failed(std::string_view call_id) override;
    std::optional<std::string> start_call_audio_from(engine::SharedEngine engine, std::string_view old_call_id,
                                                     std::string_view new_call_id) override;
    bool move_capture_to_call(std::string_view from_call_id, std::string_view to_call_id) override;
    void resume_call_audio(engine::SharedEngine engine, std::string_view call_id) override;
    void start_audio_warm_up(engine::SharedEngine engine, bool inbound) override;
    void warm_up_open_microphone() override;
    bool attach_call_capture(engine::SharedEngine engine, std::string_view call_id, bool sending) override;
    void cancel_audio_warm_up() override;
    std::optional<CaptureTiming> call_audio_timing(std::string_view call_id) override;
    void start_ring_watch(engine::SharedEngine engine) override;
    void flush_ringback_summaries() override;
    std::optional<std::string> ringback_evidence(std::string_view call_id) override;
    void set_quality_report_sink(SharedQualityReportSink sink) override;

    // The call ids that have an entry (for checks after a drain).
    std::size_t entry_count();
    // Whether a warm-up thread waits for a call.
    bool warm_up_waiting();
    // The entry's own failure text, which the status shows only while the capture holds
    // no error of its own; none without an entry.
    std::optional<std::string> entry_failure_text(std::string_view call_id);

  private:
    std::optional<std::string> wait_native_audio_streams(engine::SharedEngine engine, const std::string& call_id,
                                                         SharedCapture capture);
    std::shared_ptr<CallAudioEntry> find_entry(std::string_view call_id);
    SharedRingEngineView ring_view(engine::SharedEngine engine) const;
    // Fails with "start audio-device recovery monitor" when the thread cannot be created.
    std::expected<void, std::string> start_dedicated_thread(CallAudioEntry& entry, WarmAudioStart start,
                                                            SharedCapture capture);
    static void run_call_audio(const NativeBackendSetup& setup, std::shared_ptr<CaptureSlot> capture_slot,
                               std::shared_ptr<SinkSlot> sink_slot, WarmAudioStart start,
                               std::optional<MicrophoneCapture> prepared, SharedCapture reuse);

    struct WarmUpSlot {
        std::mutex mutex;
        std::optional<WarmUpSender> sender;      // under mutex
        std::optional<FinishableThread> thread;  // under mutex, with the sender
        // Cancelled warm-up threads until they are seen finished and joined.
        std::vector<FinishableThread> cancelled;  // under mutex
    };

    NativeBackendSetup setup_;
    std::mutex table_mutex_;
    std::unordered_map<std::string, std::shared_ptr<CallAudioEntry>> table_;
    std::shared_ptr<CaptureSlot> capture_slot_ = std::make_shared<CaptureSlot>();
    std::shared_ptr<SinkSlot> sink_slot_ = std::make_shared<SinkSlot>();
    WarmUpSlot warm_up_slot_;
    std::shared_ptr<OutboundWatchSlot> watch_slot_ = std::make_shared<OutboundWatchSlot>();
    std::shared_ptr<RingbackTable> ringback_table_ = std::make_shared<RingbackTable>();
    OwnedThreads ring_watches_;
};

}  // namespace vyn::audio
