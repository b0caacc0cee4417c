#include "core/engine/selected_audio_devices.hpp"

namespace vyn::engine {

void set_selected_audio_devices(SelectedAudioDeviceStore& store, std::optional<std::string> input,
                                std::optional<std::string> output) {
    store.input.with([&](std::optional<std::string>& name) { name = std::move(input); });
    store.output.with([&](std::optional<std::string>& name) { name = std::move(output); });
}

}  // namespace vyn::engine
