#pragma once

// The warm-up thread gets the microphone ready before a call's audio starts: for a
// dialled call it opens it at once (and a watch binds it to the new call as soon as
// the engine names the call), for an incoming call it only prepares it until the
// answer. It then runs the first call handed to it, on the same thread and with the
// microphone already open, or is cancelled and lets the microphone go.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/engine/softphone_engine.hpp"
#include "desktop/audio/audio_devices.hpp"
#include "desktop/audio/call_audio_entry.hpp"
#include "desktop/audio/capture_binding.hpp"
#include "desktop/audio/device_start.hpp"
#include "desktop/audio/hand_over_channel.hpp"

namespace vyn::audio {

inline constexpr std::string_view kWarmUpThreadName = "softphone-audio-warm";

// A call handed to the warm-up thread.
struct WarmAudioStart {
    SharedControlChannel control;
    SharedStartReport report;
    std::string call_id;
    engine::SharedEngine engine;
    SharedCallAudioEntry entry;
};
struct OpenMicrophone {};
struct CancelWarmUp {};
using WarmUpMessage = std::variant<WarmAudioStart, OpenMicrophone, CancelWarmUp>;
using WarmUpSender = ChannelSender<WarmUpMessage>;
using WarmUpReceiver = ChannelReceiver<WarmUpMessage>;

struct WarmUpSetup {
    std::shared_ptr<platform::AudioHost> host;
    std::shared_ptr<CaptureSlot> capture_slot;
    bool inbound = false;
    // The selected microphone as the device lists resolve it now.
    std::function<std::optional<AudioDevice>()> selected_input;
    // Starts the outbound watch (dialled calls only); a watch that cannot start is
    // left out. The backend owns the watch's thread.
    std::function<void()> start_outbound_watch;
    // Runs the handed call's audio on this thread with the open microphone, if any.
    std::function<void(WarmAudioStart, std::optional<MicrophoneCapture>)> run_call;
    ErrorLineFunction error_line;
};

// The thread's body; returns once it has run a call or been cancelled.
void run_audio_warm_up(WarmUpReceiver receiver, WarmUpSetup setup);

}  // namespace vyn::audio
