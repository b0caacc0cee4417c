#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vyn::desktop::store {

// The session key kept in a 0600 file beside the session, for desktops without a
// Secret Service.
class KeyFile {
  public:
    explicit KeyFile(std::filesystem::path path) : path_(std::move(path)) {}

    // No value when the file does not exist; an error when it exists but cannot be read.
    std::expected<std::optional<std::string>, std::string> read() const;
    // Creates the file (0600, never replacing one) with the key in it.
    std::expected<void, std::string> create(std::string_view key) const;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace vyn::desktop::store
