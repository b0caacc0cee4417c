#pragma once

#include <expected>
#include <string>

#include "desktop/host_state/host.hpp"

namespace vyn::desktop::update {

// Installs the downloaded release on the user's request: under the automatic-update
// lock, never during a call (checked before and after the package is read and
// verified again), then hands the bytes to the registered ShellUpdater (none: "self-update
// is not available for this installation") with a relaunch. A successful hand-over
// ends the process; any return is a failure text.
std::expected<void, std::string> install_downloaded_update(const Host& host);

}  // namespace vyn::desktop::update
