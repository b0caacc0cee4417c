#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "desktop/host_state/engine_state.hpp"

namespace vyn::desktop {

// The dial and answer's audio start: clones the engine reference under the engine
// mutex (poisoned: that text at once), releases it and starts the audio once
// (audio::start_call_audio_once). A failure
// is returned as a JSON object text with a text member `code`: the backend's own
// when it is one, else {"code":"audio_stream_start_failed","detail":…}. A failed
// start is also written to standard error ("native audio startup failed: …").
std::optional<std::string> audio_start_status_json(EngineState& state, std::string_view call_id);

// A ringing incoming call: under the engine mutex (nothing when poisoned) the
// backend prepares the microphone, then binds it to the call without sending.
void notify_audio_backend_call(EngineState& state, std::string_view call_id);

// Before a dial: under the engine mutex (nothing when poisoned) the backend opens
// the microphone ahead of the call and starts watching for its ringing.
void notify_audio_backend_dial(EngineState& state);

// After an answer: under the engine mutex (nothing when poisoned) binds the prepared
// capture to the call, sending.
void audio_backend_mark_call(EngineState& state, std::string_view call_id);

}  // namespace vyn::desktop
