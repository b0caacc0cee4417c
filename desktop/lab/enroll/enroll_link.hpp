#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace vyn::desktop::lab {

// What an enrolment link names: the service to redeem at and the token to redeem.
struct EnrollLink {
    std::string base;   // scheme "://" host, and ":" port only when the link names a non-default one
    std::string token;  // the last path segment as written (not decoded)
};

// Trims the text and reads it as an absolute URL. Errors: "link: " and why,
// "link has no token" (missing, or under 8 bytes), "link has no host".
std::expected<EnrollLink, std::string> parse_enroll_link(std::string_view text);

}  // namespace vyn::desktop::lab
