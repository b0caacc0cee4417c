/*
 * Sorts incoming link texts into meeting, enrollment and dial links. Each accepted link is logged,
 * stored in its own slot, and followed by showing the main window and emitting an event. Other
 * texts are passed over silently. Links from an open-URLs payload are checked and normalised as a
 * batch before they enter the same routing.
 */
#include "desktop/integration/link_intake.hpp"

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "desktop/integration/desktop_state.hpp"
#include "desktop/platform/url/url.hpp"

namespace vyn::desktop::integration {
namespace {

constexpr std::string_view kAppSchemePrefix = "tovra://";

void show_main(const LinkIntake& intake) {
    if (intake.show_main_window) (void)intake.show_main_window();
}

void log_info(const LinkIntake& intake, std::string_view line) {
    if (intake.app_log) intake.app_log("INFO", line);
}

}  // namespace

void emit_meeting_link(const LinkIntake& intake, const MeetingLink& link) {
    if (intake.emit) intake.emit("softphone://meeting-link", json::write(link, json::Style::compact));
}

// The text is sent as a JSON string, so quotes and backslashes in a link are escaped.
void emit_link_event(const LinkIntake& intake, std::string_view event, std::string_view text) {
    if (intake.emit) intake.emit(event, json::write(std::string(text), json::Style::compact));
}

void route_incoming_links(const LinkIntake& intake, const std::vector<std::string>& links) {
    bool dial_allowance = true;
    for (const auto& text : links) {
        // Tried first, so a text that parses as a meeting link is not taken for an enrollment link
        // even if it has the application's scheme.
        if (auto meeting = parse_meeting_link(text)) {
            log_info(intake, "meeting link received");
            *lock_ignoring_poison(intake.links.meeting) = *meeting;
            // The slot is filled before the window is shown and the event sent, so code reacting
            // to either can already read it. A later meeting link in the same batch replaces it.
            show_main(intake);
            emit_meeting_link(intake, *meeting);
            continue;
        }
        if (text.starts_with(kAppSchemePrefix)) {
            log_info(intake, "enrollment link received");
            *lock_ignoring_poison(intake.links.launch) = text;
            show_main(intake);
            emit_link_event(intake, "softphone://launch-link", text);
            continue;
        }
        // One dial link is accepted per batch: of dial, dial, meeting, the first and third are
        // routed. A text that fails to parse does not use up the allowance.
        if (!dial_allowance) continue;
        if (auto target = parse_dial_link(text)) {
            log_info(intake, "click-to-call link received");
            *lock_ignoring_poison(intake.links.dial) = *target;
            show_main(intake);
            emit_link_event(intake, "softphone://dial-link", *target);
            dial_allowance = false;
        }
    }
}

void handle_open_urls(const LinkIntake& intake, std::string_view payload) {
    auto document = json::parse(payload);
    if (!document || !document->is_array()) return;
    std::vector<std::string> links;
    for (const auto& element : *document) {
        // A single element that is not a string or not a URL drops the entire batch, because
        // routing starts only after the loop.
        if (!element.is_string()) return;
        auto url = platform::parse_url(element.get_ref<const std::string&>());
        if (!url) return;
        // The parsed URL's own text is passed on, so the prefix and link checks see its normalised
        // form.
        links.push_back(url->href());
    }
    route_incoming_links(intake, links);
}

}  // namespace vyn::desktop::integration
