#pragma once

// The microphone and speaker the user chose, by the names the audio layer reports.

#include <optional>
#include <string>

#include "core/sip/ua/locked.hpp"

namespace vyn::engine {

// Each name under its own lock; never both held at once (input first).
struct SelectedAudioDeviceStore {
    sip::Locked<std::optional<std::string>> input;
    sip::Locked<std::optional<std::string>> output;
};

// Replaces both names, the input first.
void set_selected_audio_devices(SelectedAudioDeviceStore& store, std::optional<std::string> input,
                                std::optional<std::string> output);

}  // namespace vyn::engine
