#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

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
// The `labels` argument of set_tray_status: an object (or array) only; null, booleans,
// numbers and strings are refused like any malformed record.
std::optional<TrayLabels> tray_labels_from_value(const nlohmann::json& value);
// Compact JSON, keys in field order.
std::string tray_labels_json(const TrayLabels& labels);

}  // namespace vyn::desktop::integration
