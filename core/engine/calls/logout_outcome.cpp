#include "core/engine/calls/logout_outcome.hpp"

#include <fmt/format.h>

namespace vyn::engine {

std::string logout_outcome_text(const LogoutOutcome& outcome) {
    switch (outcome.kind) {
        case LogoutOutcome::Kind::Unregistered: return "Unregistered";
        case LogoutOutcome::Kind::TimedOut: return "TimedOut";
        case LogoutOutcome::Kind::Failed: break;
    }
    return outcome.status ? fmt::format("Failed(status={})", *outcome.status) : std::string("Failed(status=none)");
}

LogoutOutcome logout_outcome_for_status(std::uint16_t status) {
    if (status >= 200 && status <= 299) {
        return LogoutOutcome{};
    }
    return LogoutOutcome{LogoutOutcome::Kind::Failed, status};
}

}  // namespace vyn::engine
