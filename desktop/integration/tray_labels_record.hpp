#pragma once

// The JSON declaration of `TrayLabels`: every key may be absent and takes the default
// record's value, and the array form is read in field order. Tray set-up's reader and
// set_tray_status's `labels` argument both read it through this one declaration.

#include "core/json/record.hpp"
#include "desktop/integration/tray_labels.hpp"

namespace vyn::desktop::integration {

inline auto json_describe(json::tag_t<TrayLabels>) {
    const TrayLabels d;
    return json::record<TrayLabels>(
        "TrayLabels", json::defaulted("status", &TrayLabels::status, d.status),
        json::defaulted("tooltip", &TrayLabels::tooltip, d.tooltip),
        json::defaulted("show", &TrayLabels::show, d.show), json::defaulted("mini", &TrayLabels::mini, d.mini),
        json::defaulted("answer", &TrayLabels::answer, d.answer), json::defaulted("end", &TrayLabels::end, d.end),
        json::defaulted("mute", &TrayLabels::mute, d.mute), json::defaulted("quit", &TrayLabels::quit, d.quit),
        json::defaulted("tone", &TrayLabels::tone, d.tone),
        json::defaulted("ringing", &TrayLabels::ringing, false),
        json::defaulted("inCall", &TrayLabels::in_call, false));
}

}  // namespace vyn::desktop::integration
