/*
 * Meets the call-audio interface without opening a device, starting a thread or keeping state, so
 * its methods can be called in any order and from any thread. Callers need no special case: the
 * answers are those of a call whose audio did not start.
 */
#pragma once

#include "desktop/audio/call_audio_backend.hpp"

namespace vyn::desktop {

// The call-audio backend of a build without local call audio: every call goes on
// without a device, and every query answers "not active".
class StandInCallAudioBackend final : public audio::CallAudioBackend {
  public:
    // The text marks a failed start; an empty optional would tell the caller that the microphone
    // and speaker run.
    std::optional<std::string> start_call_audio(engine::SharedEngine, std::string_view) override {
        return std::string(audio::kAudioNotActiveText);
    }
    void stop_call_audio(std::string_view) override {}
    void restart_all_call_audio(engine::SharedEngine) override {}
    audio::CallAudioStatus call_audio_status(std::string_view) override {
        // Same text as the failed start, so both answers agree for every call id, known or not.
        return {.active = false, .error = std::string(audio::kAudioNotActiveText)};
    }
    void mark_call_audio_failed(std::string_view) override {}
    std::optional<std::string> start_call_audio_from(engine::SharedEngine, std::string_view,
                                                     std::string_view) override {
        return std::string(audio::kAudioNotActiveText);
    }
    // No capture exists to hand over, so this is false whatever the ids are.
    bool move_capture_to_call(std::string_view, std::string_view) override { return false; }
    void resume_call_audio(engine::SharedEngine, std::string_view) override {}
    void start_audio_warm_up(engine::SharedEngine, bool) override {}
    void warm_up_open_microphone() override {}
    bool attach_call_capture(engine::SharedEngine, std::string_view, bool) override { return false; }
    void cancel_audio_warm_up() override {}
    std::optional<audio::CaptureTiming> call_audio_timing(std::string_view) override { return std::nullopt; }
    void start_ring_watch(engine::SharedEngine) override {}
    void flush_ringback_summaries() override {}
    std::optional<std::string> ringback_evidence(std::string_view) override { return std::nullopt; }
    // The sink is not kept, so no report reaches it from here.
    void set_quality_report_sink(audio::SharedQualityReportSink) override {}
};

}  // namespace vyn::desktop
