#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "desktop/host_state/host.hpp"
#include "desktop/update/update_info.hpp"

namespace vyn::desktop::update {

inline constexpr std::string_view kUpdateProgressEvent = "softphone://update-progress";

// Sends the percent to every page as `softphone://update-progress` through the
// registered emitter; nothing when there is none. Never fails.
void emit_update_progress(const Host& host, std::uint64_t percent);

// Whether the transfer must stop: a call, or a call test that failed.
bool update_wait_probe(const Host& host);

// Fetches the pending release's package into <local data>/update, verifies it against
// the publisher's key and the release's digest, and records it as the downloaded
// package; the reply says ready. Refuses during a call ("call-in-progress"). Blocks
// its thread (the command's worker or the start-up task).
std::expected<UpdateInfo, std::string> update_download(const Host& host);

}  // namespace vyn::desktop::update
