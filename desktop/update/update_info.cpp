#include "desktop/update/update_info.hpp"

#include <charconv>
#include <vector>

#include <fmt/format.h>

#include "core/json/writer.hpp"
#include "core/runtime/unicode_space.hpp"

namespace vyn::desktop::update {
namespace {

std::optional<std::uint64_t> digits(std::string_view text) {
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<int> fixed_digits(std::string_view text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) return std::nullopt;
    auto value = digits(text.substr(at, count));
    if (!value) return std::nullopt;
    return static_cast<int>(*value);
}

std::optional<std::string> usable_portuguese_notes(const nlohmann::json& raw) {
    if (!raw.is_object()) return std::nullopt;
    auto notes = raw.find("notes_ptBR");
    if (notes == raw.end() || !notes->is_string()) return std::nullopt;
    const auto& text = notes->get_ref<const std::string&>();
    if (runtime::trim_unicode_space(text).empty()) return std::nullopt;
    return text;
}

}  // namespace

std::optional<VersionTriple> parse_version_triplet(std::string_view text) {
    text = runtime::trim_unicode_space(text);
    while (text.starts_with('v')) text.remove_prefix(1);
    text = text.substr(0, text.find_first_of("-+"));
    std::vector<std::string_view> parts;
    while (true) {
        const auto dot = text.find('.');
        parts.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    std::uint64_t numbers[3] = {0, 0, 0};
    for (std::size_t i = 0; i < 3 && i < parts.size(); ++i) {
        auto value = digits(parts[i]);
        if (!value) return std::nullopt;
        numbers[i] = *value;
    }
    return VersionTriple{numbers[0], numbers[1], numbers[2]};
}

std::optional<std::string> render_pub_date(std::string_view t) {
    // YYYY-MM-DD('T'|'t'|' ')hh:mm:ss[.fraction](Z|z|±hh:mm)
    auto year = fixed_digits(t, 0, 4), month = fixed_digits(t, 5, 2), day = fixed_digits(t, 8, 2);
    auto hour = fixed_digits(t, 11, 2), minute = fixed_digits(t, 14, 2), second = fixed_digits(t, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second || t[4] != '-' || t[7] != '-' || t[13] != ':' ||
        t[16] != ':' || (t[10] != 'T' && t[10] != 't' && t[10] != ' '))
        return std::nullopt;
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60)
        return std::nullopt;
    std::size_t at = 19;
    std::string fraction;
    if (at < t.size() && t[at] == '.') {
        ++at;
        while (at < t.size() && t[at] >= '0' && t[at] <= '9') fraction.push_back(t[at++]);
        if (fraction.empty()) return std::nullopt;
    }
    while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
    if (fraction.empty()) fraction = "0";
    std::string offset;
    const auto zone = t.substr(at);
    if (zone == "Z" || zone == "z") {
        offset = "+00:00:00";
    } else {
        auto oh = fixed_digits(zone, 1, 2), om = fixed_digits(zone, 4, 2);
        if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':' || !oh || !om || *oh > 23 || *om > 59)
            return std::nullopt;
        offset = fmt::format("{}{:02}:{:02}:00", zone[0], *oh, *om);
    }
    return fmt::format("{:04}-{:02}-{:02} {}:{:02}:{:02}.{} {}", *year, *month, *day, *hour, *minute, *second, fraction,
                       offset);
}

UpdateInfo build_update_info(std::string_view running_version, const UpdateRelease& release, bool ready,
                             const std::optional<std::string>& locale) {
    UpdateInfo info;
    info.version = release.version;
    info.ready = ready;
    if (release.raw_release.is_object()) {
        auto minimum = release.raw_release.find("min_supported");
        if (minimum != release.raw_release.end() && minimum->is_string()) {
            auto wanted = parse_version_triplet(minimum->get_ref<const std::string&>());
            auto running = parse_version_triplet(running_version);
            info.required = wanted && running && *running < *wanted;
        }
    }
    const bool portuguese = locale && locale->size() >= 2 && (((*locale)[0] | 0x20) == 'p') && (((*locale)[1] | 0x20) == 't');
    auto ptbr = usable_portuguese_notes(release.raw_release);
    if (portuguese && ptbr) info.notes = ptbr;
    else if (release.notes) info.notes = release.notes;
    else info.notes = ptbr;
    if (release.pub_date) info.pub_date = render_pub_date(*release.pub_date);
    return info;
}

std::string serialize_update_info(const UpdateInfo& info) { return json::write(info, json::Style::compact); }

}  // namespace vyn::desktop::update
