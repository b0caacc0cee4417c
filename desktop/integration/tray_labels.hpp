#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vyn::desktop::integration {

// Every text and state the tray shows: the icon's tooltip and the tray menu.
struct TrayLabels {
    std::string status;
    std::string tooltip;
    std::string show = "Show ";
    std::string mini = "Collapse to the call strip";
    std::string answer = "Answer";
    std::string end = "End call";
    std::string mute = "Mute";
    std::string quit = "Quit ";
    std::string tone = "idle";
    bool ringing = false;
    bool in_call = false;
    bool operator==(const TrayLabels&) const = default;
};

TrayLabels tray_labels_for(std::string_view product_name);

// From JSON (object or array form); none when the record is refused.
std::optional<TrayLabels> parse_tray_labels(std::string_view text);
// Compact JSON, keys in field order.
std::string tray_labels_json(const TrayLabels& labels);

}  // namespace vyn::desktop::integration
