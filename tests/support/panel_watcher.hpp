#pragma once

#include <expected>
#include <string>
#include <vector>

#include "tests/support/desktop_session.hpp"
#include "tests/support/peer_process.hpp"

namespace vyn::test {

// The desktop's own StatusNotifierWatcher on the session's bus, with a host registered, as
// a panel that shows StatusNotifierItems keeps it. Ending the process is the panel going
// away.
std::expected<PeerProcess, std::string> start_panel_watcher(const DesktopSession& session);

// The bus names of the items the session's watcher lists (empty while none answers).
std::vector<std::string> panel_watcher_items(const DesktopSession& session);

}  // namespace vyn::test
