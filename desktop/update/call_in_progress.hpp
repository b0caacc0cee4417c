#pragma once

#include <expected>
#include <string>

#include "desktop/host_state/host.hpp"

namespace vyn::desktop::update {

// Whether the user is in a call: the front end's call-busy flag, else any dialog of
// the user agent not yet ended, or any listed call not yet ended or idle. Takes the engine lock
// briefly; fails with "poisoned lock: another task failed inside" or the
// snapshot's text.
std::expected<bool, std::string> call_in_progress(const Host& host);

// Rule of the snapshot list alone: the first value that is not an object with a
// "state" string of "ended" or "idle" makes it a call. A text that is not a JSON
// array fails with the parser's text.
std::expected<bool, std::string> snapshot_shows_call(std::string_view snapshot_json);

}  // namespace vyn::desktop::update
