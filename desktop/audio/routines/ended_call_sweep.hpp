#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/host_state/engine_state.hpp"

namespace vyn::desktop {

// Releases the host data of every call the engine lists as "ended": reads the call
// list under the engine mutex, then releases with the mutex given back. The caller
// must not hold the engine mutex. Poisoned mutex: the poisoned-lock text.
std::expected<void, std::string> sweep_ended_calls(EngineState& state);

// The release part on a call list the caller already holds (the JSON array of call
// snapshots); elements of another shape are passed over. A text that is not a JSON
// array: the reader's text with its position, and nothing is released.
std::expected<void, std::string> sweep_ended_calls_from_json(EngineState& state, std::string_view call_list_json);

// The ids of the calls the call list names as "ended" (elements of another shape are
// passed over); a text that is not a JSON array: the reader's text with its position.
std::expected<std::vector<std::string>, std::string> ended_call_ids(std::string_view call_list_json);

// Forgets one call: takes it out of the per-call tables (one lock at a time), then,
// with no lock held, moves the capture back to the call it was the consultation of
// and stops the call's local audio when the host had started it (or its start had
// failed). Idempotent.
void release_call_host_data(EngineState& state, std::string_view call_id);

}  // namespace vyn::desktop
