#pragma once

#include <string>

#include "core/json/record.hpp"

namespace vyn::desktop::update {

// The credentials of a signed-in device session, under which the update check may
// ask the company's own update base.
struct EnrollmentFeed {
    std::string base{};
    std::string access_token{};
};

inline auto json_describe(json::tag_t<EnrollmentFeed>) {
    return json::record<EnrollmentFeed>("EnrollmentFeed", json::required("base", &EnrollmentFeed::base),
                                        json::required("accessToken", &EnrollmentFeed::access_token));
}

}  // namespace vyn::desktop::update
