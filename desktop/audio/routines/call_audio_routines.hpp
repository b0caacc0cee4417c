#pragma once

// How the host starts and releases a call's local audio through the backend, keeping
// EngineState's call tables. The tables are taken one at a time and never across a
// call into the backend.

#include <optional>
#include <string>
#include <string_view>

#include "core/engine/softphone_engine.hpp"
#include "desktop/host_state/engine_state.hpp"

namespace vyn::audio {

// Starts the call's audio unless the host already did; the failure text otherwise.
// A failed start is remembered in `failed_audio_calls`, so the release still stops
// the backend's entry and the next call finds the backend's table empty. A host
// without a backend notes the call and runs it without local audio. The caller
// clones the engine reference under the engine mutex and gives the mutex back first.
std::optional<std::string> start_call_audio_once(desktop::EngineState& state, engine::SharedEngine engine,
                                                 std::string_view call_id);

// A call's release: takes the id out of the started and failed sets and out of every
// attended pair; when the call was the consultation of a held call (the first such
// pair in map order), hands the microphone back to the held call; stops the backend's
// entry when the id was in either set. A held call that ends hands nothing on: its
// consultation already has the microphone. Idempotent.
void release_call_audio(desktop::EngineState& state, std::string_view call_id);

}  // namespace vyn::audio
