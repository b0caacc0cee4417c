#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/integration/desktop_host.hpp"
#include "desktop/integration/meeting_origins.hpp"

namespace vyn::desktop::integration {

// open_meeting_window: the room must be on an allowed origin. The `meet` window is a
// remote site: no command bridge, no softphone:// events; only the media-permission
// handler, installed through `register_permission_handler` right after it is built.
std::expected<void, std::string> open_meeting_window(DesktopHost& host, MeetingState& meetings, std::string_view url,
                                                     const std::optional<std::string>& title,
                                                     const std::function<void(std::string_view label)>&
                                                         register_permission_handler);

// The `meet` window for a room at `url` (no bridge: the page is not ours).
platform::WindowOptions meeting_window_options(std::string_view url, const std::optional<std::string>& title);

void close_meeting_window(DesktopHost& host);

}  // namespace vyn::desktop::integration
