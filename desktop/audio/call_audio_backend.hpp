#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/engine/softphone_engine.hpp"
#include "desktop/audio/capture_timing.hpp"
#include "desktop/audio/quality_report_sink.hpp"

namespace vyn::audio {

// Text of a call that has no local audio entry.
inline constexpr std::string_view kAudioNotActiveText = "native audio streams are not active";

struct CallAudioStatus {
    bool active = false;
    std::optional<std::string> error;

    bool operator==(const CallAudioStatus&) const = default;
};

// Local call audio as the rest of the host drives it. One object per process, held
// first in EngineState. Every operation may be called from any thread, concurrently
// with any other. An `engine` argument is the caller's own reference, consumed by
// the operation. Failures come back as the texts the front end shows.
class CallAudioBackend {
  public:
    virtual ~CallAudioBackend() = default;

    // Opens the call's microphone and speaker and waits until they run; the failure
    // text otherwise. The call goes on without local audio after a failure.
    virtual std::optional<std::string> start_call_audio(engine::SharedEngine engine, std::string_view call_id) = 0;
    // Ends the call's ringback session and audio thread; may block about 3.7 s.
    virtual void stop_call_audio(std::string_view call_id) = 0;
    // Asks every call's audio thread to reopen its devices (selection changed).
    virtual void restart_all_call_audio(engine::SharedEngine engine) = 0;
    virtual CallAudioStatus call_audio_status(std::string_view call_id) = 0;
    // Records a failed start; an earlier failure text stays.
    virtual void mark_call_audio_failed(std::string_view call_id) = 0;
    // Starts the new call's audio with the old call's running microphone.
    virtual std::optional<std::string> start_call_audio_from(engine::SharedEngine engine, std::string_view old_call_id,
                                                             std::string_view new_call_id) = 0;
    virtual bool move_capture_to_call(std::string_view from_call_id, std::string_view to_call_id) = 0;
    virtual void resume_call_audio(engine::SharedEngine engine, std::string_view call_id) = 0;
    // Opens (dial) or prepares (incoming) the microphone ahead of a call.
    virtual void start_audio_warm_up(engine::SharedEngine engine, bool inbound) = 0;
    virtual void warm_up_open_microphone() = 0;
    virtual bool attach_call_capture(engine::SharedEngine engine, std::string_view call_id, bool sending) = 0;
    virtual void cancel_audio_warm_up() = 0;
    virtual std::optional<CaptureTiming> call_audio_timing(std::string_view call_id) = 0;
    // Watches for the dialled call and plays its ringback or early media.
    virtual void start_ring_watch(engine::SharedEngine engine) = 0;
    virtual void flush_ringback_summaries() = 0;
    virtual std::optional<std::string> ringback_evidence(std::string_view call_id) = 0;
    virtual void set_quality_report_sink(SharedQualityReportSink sink) = 0;
};

using SharedCallAudioBackend = std::shared_ptr<CallAudioBackend>;

}  // namespace vyn::audio
