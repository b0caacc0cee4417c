#pragma once

// Texts of the transfer operations and of the follow-up's diagnostics.

#include <cstdint>
#include <string>
#include <string_view>

namespace vyn::engine {

inline constexpr std::string_view kReferByeLabel = "refer_transfer_bye";
inline constexpr std::string_view kReferRestoreLabel = "refer_transfer_restore";
inline constexpr std::string_view kReferTimeoutResumeLabel = "refer_transfer_timeout_resume";

inline constexpr std::string_view kReferNonResponseText = "REFER transaction returned a non-response message";
inline constexpr std::string_view kByeNonResponseText = "BYE transaction returned a non-response message";
inline constexpr std::string_view kUnknownConsultCallText = "unknown consult call";
inline constexpr std::string_view kUnknownHeldCallText = "unknown held call";
inline constexpr std::string_view kConsultNoRemoteTagText = "consult has no remote tag";

std::string refer_failed_text(std::uint16_t status);  // "REFER failed with SIP status <n>"
std::string bye_failed_text(std::uint16_t status);    // "BYE failed with SIP status <n>"

// "failed to terminate obsolete call <id>: <error>"
std::string obsolete_call_bye_diagnostic(std::string_view call_id, std::string_view error);
// "failed to resume original call <id> after REFER failure: <error>"
std::string restore_after_failure_diagnostic(std::string_view call_id, std::string_view error);
// "failed to resume original call <id> after an unanswered REFER: <error>"
std::string restore_after_timeout_diagnostic(std::string_view call_id, std::string_view error);

}  // namespace vyn::engine
