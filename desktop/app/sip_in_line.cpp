/*
 * Condenses a SIP message into one log line by taking its trimmed first line and appending the
 * values of three headers found by scanning the text. The helpers work on views into the caller's
 * message, and text is copied only into the returned string.
 */
#include "desktop/app/sip_in_line.hpp"

#include <array>
#include <optional>

namespace vyn::desktop {

namespace {

constexpr std::string_view kBlanks = " \t\r\n\v\f";

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The value of the first line (of the whole text) whose name before ':' is `name`.
std::optional<std::string_view> header_value(std::string_view message, std::string_view name) {
    std::string_view rest = message;
    while (true) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        // Splitting at the first colon keeps later ones in the value: "Call-ID: a:b" yields "a:b".
        // Lines without a colon are skipped.
        if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            if (equals_ignoring_ascii_case(trim(line.substr(0, colon)), name)) return trim(line.substr(colon + 1));
        }
        if (end == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(end + 1);
    }
}

}  // namespace

std::string sip_in_line(std::string_view message) {
    // Trimming also removes the carriage return left before the newline. Without a newline the
    // whole text is taken.
    std::string line(trim(message.substr(0, message.find('\n'))));
    static constexpr std::array<std::string_view, 3> kNames{"Call-ID", "CSeq", "Session-Expires"};
    for (const auto name : kNames) {
        // A header that is present but empty still counts as found and adds " CSeq=" with nothing
        // after it.
        if (const auto value = header_value(message, name)) {
            line += ' ';
            line += name;
            line += '=';
            line += *value;
        }
    }
    return line;
}

}  // namespace vyn::desktop
