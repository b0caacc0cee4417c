/*
 * Converts DesktopPrefs to and from JSON text by way of a private record that holds the position
 * as an array. Reading passes through a text check, a typed read and a length check, and a failure
 * at any of them gives none. The file and the reply are written from the same record, so they
 * differ only in style.
 */
#include "desktop/integration/desktop_prefs.hpp"

#include <vector>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "desktop/integration/desktop_file_text.hpp"

namespace vyn::desktop::integration {
namespace {

// The stored form: the position is a plain two-number array on the wire.
struct PrefsRecord {
    bool close_to_tray = true;
    std::optional<std::vector<std::int32_t>> strip_position;
};

inline auto json_describe(json::tag_t<PrefsRecord>) {
    return json::record<PrefsRecord>("DesktopPrefs",
                                     json::defaulted("closeToTray", &PrefsRecord::close_to_tray, true),
                                     json::defaulted("stripPosition", &PrefsRecord::strip_position)
                                         .alias("miniPosition"));
}

PrefsRecord to_record(const DesktopPrefs& prefs) {
    PrefsRecord record{prefs.close_to_tray, std::nullopt};
    // An unset position stays none instead of turning into [0, 0], which is a real position.
    if (prefs.strip_position)
        record.strip_position = std::vector<std::int32_t>{prefs.strip_position->x, prefs.strip_position->y};
    return record;
}

}  // namespace

std::optional<DesktopPrefs> parse_desktop_prefs(std::string_view text) {
    if (!desktop_file_text_acceptable(text)) return std::nullopt;
    auto record = json::read<PrefsRecord>(text);
    if (!record) return std::nullopt;
    DesktopPrefs prefs{record->close_to_tray, std::nullopt};
    if (record->strip_position) {
        // The vector type sets no length, so the pair rule is kept here: [10, 20] becomes x 10 and
        // y 20, while [10] rejects the whole text, close_to_tray included.
        if (record->strip_position->size() != 2) return std::nullopt;
        prefs.strip_position = StripPosition{(*record->strip_position)[0], (*record->strip_position)[1]};
    }
    return prefs;
}

std::string desktop_prefs_file_text(const DesktopPrefs& prefs) {
    return json::write(to_record(prefs), json::Style::indented);
}

std::string desktop_prefs_reply(const DesktopPrefs& prefs) {
    return json::write(to_record(prefs), json::Style::compact);
}

}  // namespace vyn::desktop::integration
