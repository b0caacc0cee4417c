#pragma once

#include <string>

#include "core/json/record.hpp"

namespace vyn::desktop {

// The localised texts of call notifications. Read from the front end as an object
// (absent keys keep their defaults) or as an array in field order (missing trailing
// elements keep their defaults).
struct NotifyLabels {
    std::string incoming_title = "Incoming call";
    std::string unknown_caller = "Unknown caller";
    std::string answer = "Answer";
    std::string decline = "Decline";
    std::string missed_title = "Missed call";

    bool operator==(const NotifyLabels&) const = default;
};

inline auto json_describe(json::tag_t<NotifyLabels>) {
    using L = NotifyLabels;
    const L defaults;
    return json::record<L>("NotifyLabels", json::defaulted("incomingTitle", &L::incoming_title, defaults.incoming_title),
                           json::defaulted("unknownCaller", &L::unknown_caller, defaults.unknown_caller),
                           json::defaulted("answer", &L::answer, defaults.answer),
                           json::defaulted("decline", &L::decline, defaults.decline),
                           json::defaulted("missedTitle", &L::missed_title, defaults.missed_title));
}

// The process's one stored record replaces the defaults once the front end set it.
void store_notify_labels(NotifyLabels labels);
// A copy of the stored record, or the defaults before any was stored.
NotifyLabels current_notify_labels();

}  // namespace vyn::desktop
