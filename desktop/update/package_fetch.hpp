#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "desktop/http/http_client.hpp"

namespace vyn::desktop::update {

// What a package transfer needs of the pending release.
struct DownloadRequest {
    // The check's request headers, sent again with every request.
    http::HeaderList headers{};
    std::string version{};
    std::string download_url{};
    // Opaque here; part of the identity of a partial file.
    std::string signature{};
};

// True when the transfer must stop because the user is in a call.
using BusyTest = std::function<bool()>;
// A whole percent, 0 to 100, each value once per run.
using ProgressSink = std::function<void(std::uint64_t percent)>;

inline constexpr std::string_view kCallInProgress = "call-in-progress";
inline constexpr std::string_view kEndedEarly = "network: connection ended early (progress kept, retry resumes)";

// "1.2.3+build 7" gives "1.2.3build7": only ASCII letters, digits, "-" and ".".
std::string package_stem(std::string_view version);

// Brings the release's package into `folder` as <stem>.part, continuing an earlier
// transfer of the same release (same URL and signature, kept in <stem>.meta) with an
// open-ended range, and deletes the files of other releases. Streams to disk; asks
// the busy test before writing each piece. Complete by length only: nothing is
// verified here. Runs one at a time in the process and blocks its thread.
std::expected<std::filesystem::path, std::string> fetch_update_package(const DownloadRequest& request,
                                                                       const std::filesystem::path& folder,
                                                                       const std::optional<std::string>& extra_root_pem,
                                                                       const std::string& install_id,
                                                                       const BusyTest& busy,
                                                                       const ProgressSink& progress);

}  // namespace vyn::desktop::update
