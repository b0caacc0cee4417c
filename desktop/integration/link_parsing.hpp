#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json/record.hpp"

namespace vyn::desktop::integration {

// A meeting link as the intake read it.
struct MeetingLink {
    std::string token;
    std::optional<std::string> host;  // ASCII lower case; none when absent or unusable
    bool operator==(const MeetingLink&) const = default;
};
inline auto json_describe(json::tag_t<MeetingLink>) {
    return json::record<MeetingLink>("MeetingLink", json::required("token", &MeetingLink::token),
                                     json::required("host", &MeetingLink::host));
}

// 8 to 128 ASCII letters, digits, hyphens and underscores.
bool is_meeting_token(std::string_view text);
// Not empty; ASCII letters, digits and "._-:" only.
bool is_sip_address_part(std::string_view text);

// "tovra://meet/<token>[?…host=…]" or "https://<host>/meet/<token>…".
std::optional<MeetingLink> parse_meeting_link(std::string_view text);
// The keypad target of a tel:, sip: or sips: link: a number of digits and "+*#", or
// user@host.
std::optional<std::string> parse_dial_link(std::string_view text);

}  // namespace vyn::desktop::integration
