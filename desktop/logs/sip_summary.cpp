#include "desktop/logs/sip_summary.hpp"

#include <array>
#include <optional>

namespace vyn::desktop::logs {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

std::string_view without_final_cr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::optional<std::string_view> first_header_value(std::string_view message, std::string_view name) {
    std::size_t start = 0;
    while (start <= message.size()) {
        const std::size_t end = message.find('\n', start);
        const std::string_view line =
            without_final_cr(message.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            if (equals_ignoring_ascii_case(trim(line.substr(0, colon)), name)) return trim(line.substr(colon + 1));
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace

std::string sip_summary(std::string_view message) {
    const std::string_view first_line = message.substr(0, message.find('\n'));
    std::string summary(trim(without_final_cr(first_line)));
    static constexpr std::array<std::string_view, 3> kHeaders{"Call-ID", "CSeq", "Session-Expires"};
    for (const auto name : kHeaders) {
        const auto value = first_header_value(message, name);
        if (!value) continue;
        summary += ' ';
        summary += name;
        summary += '=';
        summary += *value;
    }
    return summary;
}

}  // namespace vyn::desktop::logs
