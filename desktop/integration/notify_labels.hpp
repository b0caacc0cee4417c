#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace vyn::desktop::integration {

// The texts of the host's own call notifications, in the interface's language.
struct NotifyLabels {
    std::string incoming_title = "Incoming call";
    std::string unknown_caller = "Unknown caller";
    std::string answer = "Answer";
    std::string decline = "Decline";
    std::string missed_title = "Missed call";
    bool operator==(const NotifyLabels&) const = default;
};

NotifyLabels default_notify_labels();

// The process-wide labels: defaults until set_notify_labels stores a record.
NotifyLabels current_notify_labels();
void set_notify_labels(NotifyLabels labels);

// The `labels` argument of set_notification_labels: missing keys take the defaults,
// unknown keys are ignored, a value that is not a string refuses the whole record.
std::optional<NotifyLabels> notify_labels_from_value(const nlohmann::json& value);

}  // namespace vyn::desktop::integration
