#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/record.hpp"
#include "desktop/platform/known_folders/known_folders.hpp"

namespace vyn::desktop::update {

// When each release became ready and when its installation was last tried, in Unix
// seconds; kept in automatic-update.json across restarts.
struct AutomaticHistory {
    std::map<std::string, std::uint64_t> ready{};
    std::map<std::string, std::uint64_t> attempts{};
    // The last time an unusable file was replaced.
    std::optional<std::uint64_t> recovered_at{};

    bool operator==(const AutomaticHistory&) const = default;
};

inline auto json_describe(json::tag_t<AutomaticHistory>) {
    return json::record<AutomaticHistory>("AutomaticHistory", json::required("ready", &AutomaticHistory::ready),
                                          json::required("attempts", &AutomaticHistory::attempts),
                                          json::defaulted("recovered_at", &AutomaticHistory::recovered_at));
}

// Whole seconds of the installed clock's wall time since 1970; 0 before it.
std::uint64_t unix_now_secs();

// The history at `path`: empty when the file is missing; the system's text when it
// cannot be read; an unusable content is replaced by an empty history with
// `recovered_at` now, saved before it is returned.
std::expected<AutomaticHistory, std::string> load_automatic_history(const std::filesystem::path& path);

// Compact JSON, maps in byte order, `recovered_at` null when none; replaced in one
// step and flushed to disk first.
std::expected<void, std::string> save_automatic_history(const std::filesystem::path& path,
                                                        const AutomaticHistory& history);

// Writes `bytes` over `path` through a temporary file in the same folder: "no parent",
// "<system text> at path \"<temporary>\"", the system's text, or "failed to persist
// temporary file: <system text>".
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Notes now as the moment `version` first became ready (an earlier note stays) and
// saves the history.
std::expected<void, std::string> record_update_ready_time(const platform::KnownFolders& folders,
                                                          std::string_view version);

}  // namespace vyn::desktop::update
