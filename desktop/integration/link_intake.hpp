#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/integration/link_state.hpp"

namespace vyn::desktop::integration {

// What the intake reaches: the slots, the application log, the main window and the
// front end's events. Runs on the main thread.
struct LinkIntake {
    LinkState& links;
    std::function<void(std::string_view level, std::string_view line)> app_log;
    std::function<std::expected<void, std::string>()> show_main_window;
    std::function<void(std::string_view event, std::string payload_json)> emit;
};

// One batch: each meeting and launch link is taken; only the first click-to-call link.
// Per link: log, store, show the main window, raise the event.
void route_incoming_links(const LinkIntake& intake, const std::vector<std::string>& links);

// The listener of deep-link://new-url: a JSON array of absolute URLs, each serialised
// and routed as one batch. Anything else is dropped silently.
void handle_open_urls(const LinkIntake& intake, std::string_view payload);

// Raises softphone://meeting-link with the link's JSON form.
void emit_meeting_link(const LinkIntake& intake, const MeetingLink& link);
// Raises an event whose payload is the text as a JSON string.
void emit_link_event(const LinkIntake& intake, std::string_view event, std::string_view text);

}  // namespace vyn::desktop::integration
