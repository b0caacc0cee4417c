#include "core/sip/message_parse.hpp"

#include <optional>
#include <string>
#include <vector>

#include "core/runtime/unicode_space.hpp"
#include "core/sip/text.hpp"

namespace vyn::sip {
namespace {

// Splits at every occurrence of `separator`, keeping empty pieces (a trailing one too).
std::vector<std::string_view> split_keep_empty(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const auto pos = text.find(separator, start);
        if (pos == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, pos - start));
        start = pos + separator.size();
    }
}

// At most three pieces: the first two end at single spaces, the third is the rest.
struct LinePieces {
    std::string_view first;
    std::optional<std::string_view> second;
    std::optional<std::string_view> third;
};

LinePieces cut_start_line(std::string_view line) {
    LinePieces pieces;
    const auto first_space = line.find(' ');
    if (first_space == std::string_view::npos) {
        pieces.first = line;
        return pieces;
    }
    pieces.first = line.substr(0, first_space);
    const auto rest = line.substr(first_space + 1);
    const auto second_space = rest.find(' ');
    if (second_space == std::string_view::npos) {
        pieces.second = rest;
        return pieces;
    }
    pieces.second = rest.substr(0, second_space);
    pieces.third = rest.substr(second_space + 1);
    return pieces;
}

std::optional<std::uint16_t> parse_status_code(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

std::expected<SipStartLine, SipParseError> parse_start_line(std::string_view line) {
    const auto pieces = cut_start_line(line);
    if (line.size() >= 7 && line.starts_with(kSipVersion)) {
        if (!pieces.second) return std::unexpected(SipParseError::MissingStatus);
        const auto status = parse_status_code(*pieces.second);
        if (!status) return std::unexpected(SipParseError::BadStatus);
        return SipStatusLine{std::string(pieces.first), *status, std::string(pieces.third.value_or(""))};
    }
    if (!pieces.second) return std::unexpected(SipParseError::MissingRequestUri);
    return SipRequestLine{SipMethod::from_token(pieces.first), std::string(*pieces.second),
                          std::string(pieces.third.value_or(kSipVersion))};
}

}  // namespace

std::string_view sip_parse_error_text(SipParseError error) {
    switch (error) {
        case SipParseError::MissingRequestUri: return "missing request URI";
        case SipParseError::MissingStatus: return "missing status";
        case SipParseError::BadStatus: return "bad status";
    }
    return "bad status";
}

std::expected<SipMessage, SipParseError> parse_sip_message(std::string_view text) {
    std::string_view head = text;
    std::optional<std::string> body;
    if (const auto crlf2 = text.find("\r\n\r\n"); crlf2 != std::string_view::npos) {
        head = text.substr(0, crlf2);
        if (crlf2 + 4 < text.size()) body = std::string(text.substr(crlf2 + 4));
    } else if (const auto lf2 = text.find("\n\n"); lf2 != std::string_view::npos) {
        head = text.substr(0, lf2);
        if (lf2 + 2 < text.size()) body = std::string(text.substr(lf2 + 2));
    }

    const auto separator = head.find("\r\n") != std::string_view::npos ? std::string_view("\r\n") : "\n";
    const auto lines = split_keep_empty(head, separator);

    auto start_line = parse_start_line(lines.front());
    if (!start_line) return std::unexpected(start_line.error());

    SipMessage message{std::move(*start_line), {}, std::move(body)};
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto line = lines[i];
        const auto colon = line.find(':');
        if (line.empty() || colon == std::string_view::npos) continue;
        message.headers.push_back(SipHeader{std::string(runtime::trim_unicode_space(line.substr(0, colon))),
                                            std::string(runtime::trim_unicode_space(line.substr(colon + 1)))});
    }
    return message;
}

}  // namespace vyn::sip
