#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/runtime/poison_mutex.hpp"

namespace vyn::desktop::integration {

// "https://" + lower-case host [+ ":" port] for a bare https origin; none for anything
// else (credentials, a path, a query or fragment, another scheme).
std::optional<std::string> normalize_meeting_origin(std::string_view text);

// The http or https origin of a URL; none for other schemes or no host.
std::optional<std::string> meeting_origin_of(std::string_view url);

// The allowed list as set_meeting_origins builds it: normalised, invalid entries and
// repeats dropped, order kept.
std::vector<std::string> normalized_meeting_origins(const std::vector<std::string>& entries);

// Whether a room URL's origin is one of `allowed`.
bool meeting_url_allowed(std::string_view url, const std::vector<std::string>& allowed);

// The managed MeetingState: the allowed origins of the meeting window.
struct MeetingState {
    runtime::PoisonMutex<std::vector<std::string>> origins;
};

// The process-wide copy the media-permission handler reads.
runtime::PoisonMutex<std::vector<std::string>>& shared_meeting_origins();

// set_meeting_origins: both lists replaced, unless a lock is poisoned (that list stays).
void set_meeting_origins(MeetingState& state, const std::vector<std::string>& entries);

// The allowed list copied out; a poisoned lock counts as empty.
std::vector<std::string> allowed_meeting_origins(MeetingState& state);

}  // namespace vyn::desktop::integration
