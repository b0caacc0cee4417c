#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vyn::desktop {

// The origin of an http or https URL ("scheme://host[:port]", default port left out),
// or none for anything else.
std::optional<std::string> url_origin(std::string_view url);

// Whether a user-media request from this page address gets the devices: the app's own
// origin (and the development server in development builds), or a meeting origin.
bool media_request_granted(std::string_view page_uri, std::span<const std::string> meeting_origins,
                           std::optional<std::string_view> development_origin);

// The same with this build's development setting and the meeting origins the meeting
// windows allow (integration::shared_meeting_origins).
bool media_request_granted(std::string_view page_uri);

}  // namespace vyn::desktop
