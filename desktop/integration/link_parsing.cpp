/*
 * Turns link text into either a meeting token with an optional host or a string to dial. Each
 * parser cuts the text down step by step and gives up with none as soon as a needed part does not
 * fit. Meeting links are told apart by prefix: the app scheme is cut by hand, other text goes
 * through the URL parser, and both paths end in the same token check. Dial links are
 * percent-decoded before their characters are judged.
 */
#include "desktop/integration/link_parsing.hpp"

#include <algorithm>

#include "core/runtime/ascii_text.hpp"
#include "core/runtime/unicode_space.hpp"
#include "core/runtime/utf8.hpp"
#include "desktop/platform/url/url.hpp"

namespace vyn::desktop::integration {
namespace {

constexpr std::string_view kMeetPrefix = "tovra://meet/";

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Works on bytes, so the result may not be valid UTF-8. A percent sign without two hex digits
// after it stays as it is: "%2" and "%zz" come out unchanged, "%23" becomes "#".
std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && runtime::hex_digit_value(text[i + 1]) >= 0 && runtime::hex_digit_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(runtime::hex_digit_value(text[i + 1]) * 16 + runtime::hex_digit_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Invalid sequences become U+FFFD.
std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    while (!bytes.empty()) {
        if (auto ch = runtime::decode_utf8_front(bytes)) {
            out.append(bytes.substr(0, ch->length));
            bytes.remove_prefix(ch->length);
        } else {
            // One bad byte is skipped per replacement, so decoding picks up again at the next byte
            // and the loop ends.
            out.append("\xEF\xBF\xBD");
            bytes.remove_prefix(1);
        }
    }
    return out;
}

// The first piece that starts with "host=" decides: when its value is unusable the answer is none,
// even if a later piece would do. The value is not percent-decoded.
std::optional<std::string> meeting_host_from_query(std::string_view query) {
    std::size_t start = 0;
    while (start <= query.size()) {
        const auto amp = query.find('&', start);
        const auto piece = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        if (piece.starts_with("host=")) {
            const auto value = runtime::ascii_lower(runtime::trim_unicode_space(piece.substr(5)));
            if (value.empty() || value.find('/') != std::string::npos || value.find(' ') != std::string::npos) {
                return std::nullopt;
            }
            return value;
        }
        if (amp == std::string_view::npos) break;
        start = amp + 1;
    }
    return std::nullopt;
}

std::optional<MeetingLink> app_scheme_meeting(std::string_view remainder) {
    std::string_view token = remainder;
    std::optional<std::string_view> query;
    if (const auto q = remainder.find('?'); q != std::string_view::npos) {
        token = remainder.substr(0, q);
        query = remainder.substr(q + 1);
    }
    if (const auto hash = token.find('#'); hash != std::string_view::npos) token = token.substr(0, hash);
    if (token.find('/') != std::string_view::npos) return std::nullopt;
    token = runtime::trim_unicode_space(token);
    if (!is_meeting_token(token)) return std::nullopt;
    // An unusable host does not refuse the link; the token alone decides.
    return MeetingLink{std::string(token), query ? meeting_host_from_query(*query) : std::nullopt};
}

std::optional<MeetingLink> web_meeting(std::string_view text) {
    auto url = platform::parse_url(text);
    if (!url || url->scheme != "https" || url->opaque_path) return std::nullopt;
    if (url->segments.empty() || url->segments[0] != "meet") return std::nullopt;
    // Segments after the token are ignored, and a bare /meet gives an empty token that the length
    // check refuses.
    const std::string token = url->segments.size() > 1 ? url->segments[1] : std::string();
    if (!is_meeting_token(token)) return std::nullopt;
    if (!url->host || url->host->empty()) return std::nullopt;
    return MeetingLink{token, runtime::ascii_lower(*url->host)};
}

bool number_character(char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '*' || c == '#' || c == '-' || c == '.' || c == '(' ||
           c == ')' || c == ' ';
}

}  // namespace

bool is_meeting_token(std::string_view text) {
    if (text.size() < 8 || text.size() > 128) return false;
    for (char c : text) {
        if (!ascii_alnum(c) && c != '-' && c != '_') return false;
    }
    return true;
}

bool is_sip_address_part(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!ascii_alnum(c) && c != '.' && c != '_' && c != '-' && c != ':') return false;
    }
    return true;
}

std::optional<MeetingLink> parse_meeting_link(std::string_view text) {
    const auto trimmed = runtime::trim_unicode_space(text);
    if (trimmed.starts_with(kMeetPrefix)) return app_scheme_meeting(trimmed.substr(kMeetPrefix.size()));
    return web_meeting(trimmed);
}

std::optional<std::string> parse_dial_link(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const auto scheme = runtime::ascii_lower(text.substr(0, colon));
    if (scheme != "tel" && scheme != "sip" && scheme != "sips") return std::nullopt;
    auto rest = text.substr(colon + 1);
    while (rest.starts_with("//")) rest.remove_prefix(2);
    // The cut comes before decoding, so an escaped "#" survives as a dial character: "tel:*21%23"
    // gives "*21#", while a plain "#" would end the number at "*21".
    if (const auto cut = rest.find_first_of("?#"); cut != std::string_view::npos) rest = rest.substr(0, cut);
    auto decoded = utf8_lossy(percent_decode(rest));
    std::string_view value = decoded;
    // Parameters such as ";ext=5" are dropped before user and host are split.
    if (const auto semi = value.find(';'); semi != std::string_view::npos) value = value.substr(0, semi);
    value = runtime::trim_unicode_space(value);
    std::string_view user = value;
    std::optional<std::string_view> host;
    if (const auto at = value.find('@'); at != std::string_view::npos) {
        user = value.substr(0, at);
        host = value.substr(at + 1);
    }
    // The number form is tried first and ignores a host: the user part "+49 (30) 12-34" gives
    // "+49301234".
    const bool number_form =
        !user.empty() && std::all_of(user.begin(), user.end(), [](char c) { return number_character(c); });
    if (number_form) {
        std::string number;
        for (char c : user) {
            if ((c >= '0' && c <= '9') || c == '+' || c == '*' || c == '#') number.push_back(c);
        }
        // Separators alone, such as "--", pass the check above but leave nothing to dial.
        if (number.empty()) return std::nullopt;
        return number;
    }
    // A name needs a host to be dialled. A colon is allowed, so a port stays in the result; a
    // second "@" or a replacement character refuses the link.
    if (host && is_sip_address_part(user) && is_sip_address_part(*host)) {
        return std::string(user) + "@" + std::string(*host);
    }
    return std::nullopt;
}

}  // namespace vyn::desktop::integration
