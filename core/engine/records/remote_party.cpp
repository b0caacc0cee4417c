/*
 * Shortens a remote-party text to something fit for display. reduce_remote_party strips blanks,
 * handles tel: itself, takes what lies between angle brackets if present, and hands it to
 * uri_party. When that yields nothing, the result falls back to the original trimmed text, so
 * unreadable input is still shown in some form.
 */
#include "core/engine/records/remote_party.hpp"

#include <optional>

#include "core/runtime/ascii_text.hpp"
#include "core/runtime/unicode_space.hpp"
#include "core/sip/text.hpp"

namespace vyn::engine {

namespace {


// Accepts one leading plus sign, then 1 to 5 digits. The length limit keeps the sum at 99999 or
// less, so it cannot overflow before the range check: "65535" passes and "65536" does not.
bool valid_port(std::string_view port) {
    if (!port.empty() && port.front() == '+') port.remove_prefix(1);
    if (port.empty() || port.size() > 5) return false;
    unsigned value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= 65535;
}

// True for empty text, so a host ending in a bare colon goes on to valid_port and is refused
// there.
bool all_digits(std::string_view text) {
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// The user (percent-decoded) when present and not empty, else the host; nothing when
// the text is no sip/sips URI.
std::optional<std::string> uri_party(std::string_view s) {
    const auto colon = s.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string scheme;
    for (char c : s.substr(0, colon)) scheme.push_back(runtime::ascii_lower(c));
    if (scheme != "sip" && scheme != "sips") return std::nullopt;
    std::string_view rest = s.substr(colon + 1);
    // Headers and parameters are cut before the search for "@", so an "@" inside them is not taken
    // for the end of the user part.
    if (auto q = rest.find('?'); q != std::string_view::npos) rest = rest.substr(0, q);
    int depth = 0;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '[') ++depth;
        if (rest[i] == ']') --depth;
        // A semicolon inside square brackets belongs to the host and does not start the
        // parameters.
        if (rest[i] == ';' && depth == 0) {
            rest = rest.substr(0, i);
            break;
        }
    }
    std::optional<std::string> user;
    std::string_view host_part = rest;
    if (auto at = rest.find('@'); at != std::string_view::npos) {
        std::string_view info = rest.substr(0, at);
        // Drops a password. Cutting before decoding keeps an escaped colon (%3A) as part of the
        // user name.
        if (auto c = info.find(':'); c != std::string_view::npos) info = info.substr(0, c);
        user = sip::percent_decode_uri(info);
        host_part = rest.substr(at + 1);
    }
    host_part = runtime::trim_unicode_space(host_part);
    std::string_view host;
    // The colons of a bracketed IPv6 host are not port separators, so the host ends at "]" and a
    // port is looked for only right after it.
    if (!host_part.empty() && host_part.front() == '[') {
        const auto close = host_part.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = host_part.substr(1, close - 1);
        if (close + 1 < host_part.size() && host_part[close + 1] == ':') {
            if (!valid_port(host_part.substr(close + 2))) return std::nullopt;
        }
    } else {
        host = host_part;
        const auto last = host_part.rfind(':');
        // Only a digit suffix counts as a port. It is validated even when the user part will be
        // returned: "sip:bob@host:5060" gives "bob", but port 99999 makes the whole URI
        // unreadable.
        if (last != std::string_view::npos && last != 0 && all_digits(host_part.substr(last + 1))) {
            if (!valid_port(host_part.substr(last + 1))) return std::nullopt;
            host = host_part.substr(0, last);
        }
    }
    if (host.empty()) return std::nullopt;
    if (user && !user->empty()) return *user;
    return std::string(host);
}

}  // namespace

std::string reduce_remote_party(std::string_view text) {
    const std::string_view trimmed = runtime::trim_unicode_space(text);
    if (trimmed.empty()) return {};
    if (trimmed.starts_with("tel:")) {
        std::string_view number = trimmed.substr(4);
        // Without a semicolon, find gives npos and substr keeps the whole number.
        number = number.substr(0, number.find(';'));
        return std::string(runtime::trim_unicode_space(number));
    }
    std::string_view s = trimmed;
    const auto open = trimmed.find('<');
    const auto close = trimmed.rfind('>');
    // Uses the first "<" and the last ">"; close > open keeps the length from wrapping when they
    // appear in reverse order.
    if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
        s = trimmed.substr(open + 1, close - open - 1);
    }
    if (auto party = uri_party(s)) return *party;
    return std::string(trimmed.substr(0, trimmed.find(';')));
}

}  // namespace vyn::engine
