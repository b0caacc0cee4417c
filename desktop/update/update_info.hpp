#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json/record.hpp"
#include "desktop/update/update_release.hpp"

namespace vyn::desktop::update {

// The front end's view of an offered release: the reply of update_check and
// update_download.
struct UpdateInfo {
    std::string version{};
    std::optional<std::string> notes{};
    std::optional<std::string> pub_date{};
    bool ready = false;
    // The running version is below the release's `min_supported`.
    bool required = false;

    bool operator==(const UpdateInfo&) const = default;
};

inline auto json_describe(json::tag_t<UpdateInfo>) {
    return json::record<UpdateInfo>("UpdateInfo", json::required("version", &UpdateInfo::version),
                                    json::required("notes", &UpdateInfo::notes),
                                    json::required("pubDate", &UpdateInfo::pub_date),
                                    json::required("ready", &UpdateInfo::ready),
                                    json::required("required", &UpdateInfo::required));
}

using VersionTriple = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;

// "v1.2" gives 1.2.0, "1.2.3-beta.1" 1.2.3; "1..3", "1.2.", "V1", "1.x" give none.
std::optional<VersionTriple> parse_version_triplet(std::string_view text);

// An RFC 3339 date-time as the front end shows it: "2026-03-01 9:05:07.25 +01:00:00";
// none when the text is not one.
std::optional<std::string> render_pub_date(std::string_view rfc3339);

// Notes by locale ("pt…" prefers `notes_ptBR`), the shown date, `required` from
// `min_supported` against `running_version`, and the caller's ready flag.
UpdateInfo build_update_info(std::string_view running_version, const UpdateRelease& release, bool ready,
                             const std::optional<std::string>& locale);

// The compact JSON object: version, notes, pubDate, ready, required (nulls written).
std::string serialize_update_info(const UpdateInfo& info);

}  // namespace vyn::desktop::update
