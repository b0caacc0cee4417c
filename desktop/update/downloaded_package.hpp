#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "desktop/update/update_release.hpp"

namespace vyn::desktop::update {

// The downloaded package's bytes once they pass the release's signature and digest under
// the publisher's key; the read error, "verify-failed: " and the check's text otherwise.
std::expected<std::string, std::string> read_verified_package(const std::filesystem::path& path,
                                                              const UpdateRelease& release);

}  // namespace vyn::desktop::update
