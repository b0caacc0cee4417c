#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vyn::desktop::store {

// The whole file, or no value when it does not exist; any other failure is
// `failure_prefix` followed by the system's text.
std::expected<std::optional<std::string>, std::string> read_optional_file(const std::filesystem::path& path,
                                                                          std::string_view failure_prefix);

}  // namespace vyn::desktop::store
