#include "core/engine/calls/transfer_texts.hpp"

#include <fmt/format.h>

namespace vyn::engine {

std::string refer_failed_text(std::uint16_t status) { return fmt::format("REFER failed with SIP status {}", status); }

std::string bye_failed_text(std::uint16_t status) { return fmt::format("BYE failed with SIP status {}", status); }

std::string obsolete_call_bye_diagnostic(std::string_view call_id, std::string_view error) {
    return fmt::format("failed to terminate obsolete call {}: {}", call_id, error);
}

std::string restore_after_failure_diagnostic(std::string_view call_id, std::string_view error) {
    return fmt::format("failed to resume original call {} after REFER failure: {}", call_id, error);
}

std::string restore_after_timeout_diagnostic(std::string_view call_id, std::string_view error) {
    return fmt::format("failed to resume original call {} after an unanswered REFER: {}", call_id, error);
}

}  // namespace vyn::engine
