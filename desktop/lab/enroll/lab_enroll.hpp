#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/account/account_config.hpp"
#include "core/runtime/env.hpp"
#include "desktop/host_state/host.hpp"
#include "desktop/http/http_client.hpp"

namespace vyn::desktop::lab {

// The label the service shows for a desktop enrolled this way (40 characters).
inline constexpr std::string_view kEnrollDeviceLabel = "VYN Softphone desktop for a review proof";
static_assert(kEnrollDeviceLabel.size() == 40);

// Both files the environment must name for an unattended enrolment at start-up.
struct LabEnrollPaths {
    std::filesystem::path link_file;
    std::filesystem::path receipt_file;
};

// TOVRA_SOFTPHONE_ENROLL_LINK_FILE and TOVRA_SOFTPHONE_ENROLL_RECEIPT, only when both are set.
std::optional<LabEnrollPaths> lab_enroll_paths(const runtime::Env& env);

// Installs the account into the engine and registers it; the error is the text for the receipt.
using RegisterAccount = std::function<std::expected<void, std::string>(account::AccountConfig)>;

// Redeems the link and registers the account it yields: the receipt object without
// its appVersion and epochs, or the failure text.
std::expected<nlohmann::json, std::string> redeem_enroll_link(
    const std::filesystem::path& link_file, std::string_view app_version, const RegisterAccount& register_account,
    std::chrono::milliseconds timeout = http::kHttpTotalTimeout);

// The whole task: redeem, write the receipt (sorted keys, two-space indent, no final line
// feed; a write error is ignored) and log "enroll proof: ok=...".
void run_lab_enroll(const LabEnrollPaths& paths, std::string_view app_version, const RegisterAccount& register_account);

// Starts the task on a thread of its own when the environment names both files; the
// caller keeps the thread (its end joins it). Nothing when either variable is missing.
std::optional<std::jthread> spawn_lab_enroll_task(const runtime::Env& env, std::string app_version,
                                                  RegisterAccount register_account);

// The host's start: when the environment names both files, enrols on a thread of its own
// with the package version and EngineState's engine (registered before set-up runs).
std::optional<std::jthread> spawn_lab_enroll_task(const Host& host);

}  // namespace vyn::desktop::lab
