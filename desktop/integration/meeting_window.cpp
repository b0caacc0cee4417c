/*
 * Shows meeting rooms in a single window known by its label, reusing it when it is already open.
 * The origin is checked first, so a refused URL leads to neither creation nor navigation.
 */
#include "desktop/integration/meeting_window.hpp"

namespace vyn::desktop::integration {

std::expected<void, std::string> open_meeting_window(DesktopHost& host, MeetingState& meetings, std::string_view url,
                                                     const std::optional<std::string>& title,
                                                     const std::function<void(std::string_view label)>&
                                                         register_permission_handler) {
    if (!meeting_url_allowed(url, allowed_meeting_origins(meetings)))
        return std::unexpected(std::string("the room is not on a registered origin"));
    if (host.windows.exists(kMeetingWindow)) {
        // On reuse the title argument has no effect and the permission handler is not registered
        // again. A failed navigation is reported; failing to restore or focus the window is not.
        if (auto moved = host.windows.navigate(kMeetingWindow, url); !moved) return std::unexpected(moved.error());
        (void)host.windows.unminimize(kMeetingWindow);
        (void)host.windows.focus(kMeetingWindow);
        return {};
    }
    if (auto built = host.windows.create(meeting_window_options(url, title)); !built)
        return std::unexpected(built.error());
    // An empty function is skipped, since calling it would throw.
    if (register_permission_handler) register_permission_handler(kMeetingWindow);
    return {};
}

platform::WindowOptions meeting_window_options(std::string_view url, const std::optional<std::string>& title) {
    platform::WindowOptions options;
    options.label = std::string(kMeetingWindow);
    options.url = std::string(url);
    options.app_page = false;
    options.title = title.value_or("Meeting");
    options.width = 1280;
    options.height = 800;
    options.min_size = std::pair{720.0, 480.0};
    options.visible = true;
    options.focused = true;
    options.centered = true;
    return options;
}

// Does nothing when no meeting window is open.
void close_meeting_window(DesktopHost& host) {
    if (host.windows.exists(kMeetingWindow)) (void)host.windows.close(kMeetingWindow);
}

}  // namespace vyn::desktop::integration
