#include "core/sip/ua/failure_phrases.hpp"

#include <algorithm>

namespace vyn::sip {

std::string_view failure_reason_phrase(std::uint16_t status) {
    switch (status) {
        case 404:
            return "Not Found";
        case 480:
            return "Temporarily Unavailable";
        case 486:
            return "Busy Here";
        case 487:
            return "Request Terminated";
        case 488:
            return "Not Acceptable Here";
        case 603:
            return "Decline";
        default:
            return status < 500 ? "Request Failure" : "Server Error";
    }
}

std::string_view decline_reason_phrase(std::uint16_t status) {
    if (status == 480) return "Temporarily Unavailable";
    if (status == 486) return "Busy Here";
    if (status == 487) return "Request Terminated";
    return "Decline";
}

}  // namespace vyn::sip
