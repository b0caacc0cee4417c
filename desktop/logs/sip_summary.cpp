/*
 * Condenses a SIP message into one log line by taking its first line and looking up a fixed set of
 * headers, each with its own scan from the top. For example, "BYE sip:a SIP/2.0" followed by
 * "CSeq: 2 BYE" gives "BYE sip:a SIP/2.0 CSeq=2 BYE".
 */
#include "desktop/logs/sip_summary.hpp"

#include <array>
#include <optional>

#include "core/runtime/ascii_text.hpp"

namespace vyn::desktop::logs {
namespace {

std::string_view without_final_cr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

std::optional<std::string_view> first_header_value(std::string_view message, std::string_view name) {
    std::size_t start = 0;
    // Equality is allowed because a message ending in a line feed leaves start at size(); that
    // last empty line has no colon and the loop then breaks.
    while (start <= message.size()) {
        const std::size_t end = message.find('\n', start);
        const std::string_view line =
            without_final_cr(message.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        // Only the first colon splits, so a value such as "a:b" stays whole.
        if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            if (runtime::ascii_iequals(runtime::trim_ascii_space(line.substr(0, colon)), name)) return runtime::trim_ascii_space(line.substr(colon + 1));
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace

std::string sip_summary(std::string_view message) {
    const std::string_view first_line = message.substr(0, message.find('\n'));
    std::string summary(runtime::trim_ascii_space(without_final_cr(first_line)));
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
