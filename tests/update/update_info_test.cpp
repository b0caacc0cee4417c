/*
 * Checks how a release record, the running version, a ready flag and a locale become the update
 * info, and the JSON text written from it. The helper release() builds the record, and
 * build_update_info turns it into the result that the notes, minimum-version and date tests
 * compare. Version parsing is tested on its own, since its edge cases need no release around them.
 * The tests share no state, so they can run in any order.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "desktop/update/update_info.hpp"

namespace vyn::desktop::update {
namespace {

using Json = nlohmann::json;

// The version is fixed at 0.3.0, and later checks on info.version and on the serialized text
// depend on that value.
UpdateRelease release(std::optional<std::string> notes, Json raw, std::optional<std::string> pub_date = std::nullopt) {
    return UpdateRelease{.version = "0.3.0", .notes = std::move(notes), .pub_date = std::move(pub_date),
                         .raw_release = std::move(raw)};
}

TEST(UpdateInfo, NotesByLocale) {
    struct Row {
        const char* name;
        std::optional<std::string> locale;
        std::optional<std::string> notes;
        Json raw;
        std::optional<std::string> shown;
    };
    // For a Portuguese locale a non-blank notes_ptBR text wins, otherwise notes is used. For
    // another locale, or none, notes wins whenever it is present, even as an empty string, and
    // notes_ptBR only fills in when notes is absent. The blank row includes U+3000, so trimming
    // ASCII spaces alone would fail it.
    const Row rows[] = {
        {"Portuguese asked and given", "PT-br", "Fixes", {{"notes_ptBR", "Correções"}}, "Correções"},
        {"pt alone is Portuguese", "pt", "Fixes", {{"notes_ptBR", "Correções"}}, "Correções"},
        {"Portuguese made of blanks", "pt-BR", "Fixes", {{"notes_ptBR", " \t\u3000"}}, "Fixes"},
        {"Portuguese not a text", "pt-BR", "Fixes", {{"notes_ptBR", 7}}, "Fixes"},
        {"English with Portuguese only", "en", std::nullopt, {{"notes_ptBR", "Correções"}}, "Correções"},
        {"no locale with Portuguese only", std::nullopt, std::nullopt, {{"notes_ptBR", "Correções"}}, "Correções"},
        {"English with neither", "en", std::nullopt, Json::object(), std::nullopt},
        {"English with empty notes", "en", "", {{"notes_ptBR", "Correções"}}, ""},
        {"English prefers the notes", "en-US", "Fixes", {{"notes_ptBR", "Correções"}}, "Fixes"},
        {"a locale that only starts like pt", "p", "Fixes", {{"notes_ptBR", "Correções"}}, "Fixes"},
        {"a raw record that is no object", "pt", "Fixes", Json::array(), "Fixes"},
    };
    for (const auto& row : rows) {
        const auto info = build_update_info("0.2.57", release(row.notes, row.raw), false, row.locale);
        EXPECT_EQ(info.notes, row.shown) << row.name;
    }
}

TEST(UpdateInfo, RequiredFromMinSupported) {
    struct Row {
        const char* running;
        Json min_supported;
        bool required;
    };
    // Required means strictly lower, compared part by part: 1.2.9 against v1.3 is (1,2,9) against
    // (1,3,0), and the second part decides. If either side cannot be parsed, the update stays
    // optional.
    const Row rows[] = {
        {"1.2.9", "v1.3", true},
        {"1.2.0", "1.2.0-rc1", false},  // the pre-release part is ignored: equal, not lower
        {"1.2.9", 2, false},            // a number, not a text
        {"1.2.9", "1..2", false},
        {"1.2.9", nullptr, false},
        {"1.3.0", "1.3.0", false},
        {"0.2.57", "0.2.58", true},
        {"0.10.0", "0.9.9", false},     // numbers, not text order
        {"not-a-version", "9.9.9", false},
    };
    for (const auto& row : rows) {
        Json raw = Json::object();
        // A null row leaves the key out entirely, so it tests a missing minimum and not a JSON
        // null.
        if (!row.min_supported.is_null()) raw["min_supported"] = row.min_supported;
        const auto info = build_update_info(row.running, release("n", raw), true, std::nullopt);
        EXPECT_EQ(info.required, row.required) << row.running << " against " << row.min_supported.dump();
        EXPECT_TRUE(info.ready);
        EXPECT_EQ(info.version, "0.3.0");
    }
    // The key name and a higher version are present here, but as elements of an array, so they
    // must not count as a minimum.
    EXPECT_FALSE(build_update_info("0.1.0", release("n", Json::array({"min_supported", "9.0.0"})), false, {}).required);
}

TEST(UpdateInfo, VersionTriplets) {
    // Missing parts become zero and a fourth part is dropped. A number past 64 bits is rejected
    // instead of wrapping to 0.
    const std::pair<std::string, std::optional<VersionTriple>> rows[] = {
        {"v1.2", VersionTriple{1, 2, 0}},
        {"2", VersionTriple{2, 0, 0}},
        {"1.2.3-beta.1", VersionTriple{1, 2, 3}},
        {"1.2.3+build.7", VersionTriple{1, 2, 3}},
        {"1.2.3.9", VersionTriple{1, 2, 3}},
        {"18446744073709551615.0.1", VersionTriple{18446744073709551615ull, 0, 1}},
        {"18446744073709551616.0.1", std::nullopt},  // past 64 bits
        {"1..3", std::nullopt},
        {"1.2.", std::nullopt},
        {"V1.2.3", std::nullopt},
        {"1.x", std::nullopt},
        {"1.-2", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, triple] : rows) EXPECT_EQ(parse_version_triplet(text), triple) << text;
}

TEST(UpdateInfo, PublicationDateAndTheWrittenForm) {
    const auto dated = [](std::optional<std::string> date) {
        return build_update_info("0.2.57", release("n", Json::object(), std::move(date)), false, std::nullopt);
    };
    EXPECT_EQ(dated(std::nullopt).pub_date, std::nullopt);
    // The written form has an unpadded hour, at least one fraction digit without trailing zeros,
    // and an offset with seconds. The offset is kept, not converted to UTC: 09:05:07.250+01:00
    // gives 9:05:07.25 +01:00:00.
    EXPECT_EQ(dated("2026-12-01T10:00:00Z").pub_date, "2026-12-01 10:00:00.0 +00:00:00");
    EXPECT_EQ(dated("2026-03-01T09:05:07.250+01:00").pub_date, "2026-03-01 9:05:07.25 +01:00:00");
    EXPECT_EQ(dated("yesterday").pub_date, std::nullopt);
    // The whole text is compared, so key order matters and an absent date must appear as null.
    EXPECT_EQ(serialize_update_info(dated(std::nullopt)),
              R"({"version":"0.3.0","notes":"n","pubDate":null,"ready":false,"required":false})");
}

}  // namespace
}  // namespace vyn::desktop::update
