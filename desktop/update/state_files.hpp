#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/host_state/host.hpp"
#include "desktop/platform/known_folders/known_folders.hpp"

namespace vyn::desktop::update {

// The folders the update code works in: the registered KnownFolders, else the XDG
// ones of the installed environment.
const platform::KnownFolders& update_folders(const Host& host);

// The text when the roaming data folder cannot be resolved.
inline constexpr std::string_view kUnknownPath = "unknown path";

// `name` in the roaming data folder, which is created (with its parents) first.
std::expected<std::filesystem::path, std::string> state_file_path(const platform::KnownFolders& folders,
                                                                 std::string_view name);

// Replaces the whole content of `path` through a temporary file in the same folder
// (0600), so a crash or power cut leaves the old content or the new one, never a cut
// one; the system's text on failure.
std::expected<void, std::string> write_state_file(const std::filesystem::path& path, std::string_view bytes);

// This installation's id: install-id.txt when it holds 32 hexadecimal digits (blanks
// around them allowed, kept as written), else 16 fresh random bytes in lower-case hex,
// written (failures ignored). Never fails.
std::string load_install_id(const platform::KnownFolders& folders);

// "beta" when update-channel.txt holds exactly that (blanks around it allowed),
// "stable" otherwise.
std::string read_update_channel(const platform::KnownFolders& folders);

// Writes "stable" or "beta"; "unknown channel", "no config dir" or the write's text.
std::expected<void, std::string> write_update_channel(const platform::KnownFolders& folders,
                                                      std::string_view channel);

// The version the automatic update left in automatic-update-receipt, once, and only
// when it is `running_version`; the file is removed either way.
std::expected<std::optional<std::string>, std::string> update_take_receipt(const platform::KnownFolders& folders,
                                                                           std::string_view running_version);

inline constexpr std::string_view kReceiptFileName = "automatic-update-receipt";
inline constexpr std::string_view kHistoryFileName = "automatic-update.json";

}  // namespace vyn::desktop::update
