/*
 * Maps free-form network type text to a NetworkKind and back to one fixed word. parse_network_kind
 * lowercases and trims the text, then asks word_kind about the whole and, failing that, about each
 * piece in turn.
 */
#include "core/engine/records/network_kind.hpp"

#include <optional>
#include <string>

#include "core/runtime/ascii_text.hpp"

namespace vyn::engine {

namespace {

std::string lower_trimmed(std::string_view text) { return runtime::ascii_lower(runtime::trim_ascii_space(text)); }

// Expects lowercase, trimmed input, since the comparisons are exact; an unlisted word gives
// nothing rather than unknown, so the caller can go on to the next piece.
std::optional<NetworkKind> word_kind(std::string_view word) {
    if (word == "wifi" || word == "wlan" || word == "wi-fi") return NetworkKind::wifi;
    if (word == "cellular" || word == "mobile" || word == "lte" || word == "3g" || word == "4g" || word == "5g")
        return NetworkKind::cellular;
    if (word == "ethernet" || word == "eth" || word == "wired" || word == "wiredethernet") return NetworkKind::ethernet;
    if (word == "vpn" || word == "tunnel") return NetworkKind::vpn;
    return std::nullopt;
}

}  // namespace

std::string_view network_kind_word(NetworkKind kind) {
    switch (kind) {
        case NetworkKind::wifi: return "wifi";
        case NetworkKind::cellular: return "cellular";
        case NetworkKind::ethernet: return "ethernet";
        case NetworkKind::vpn: return "vpn";
        case NetworkKind::unknown: return "unknown";
    }
    return "unknown";
}

NetworkKind parse_network_kind(std::string_view text) {
    const std::string whole = lower_trimmed(text);
    if (auto kind = word_kind(whole)) return *kind;
    std::optional<NetworkKind> first;
    std::size_t start = 0;
    // "WiFi + VPN" becomes the pieces "wifi", "", "" and "vpn": the empty ones match nothing, wifi
    // is remembered, and vpn then returns at once. The <= lets empty text pass once and end as
    // unknown.
    while (start <= whole.size()) {
        std::size_t end = whole.find_first_of(" +,", start);
        if (end == std::string::npos) end = whole.size();
        const std::string piece = lower_trimmed(std::string_view(whole).substr(start, end - start));
        if (auto kind = word_kind(piece)) {
            if (*kind == NetworkKind::vpn) return NetworkKind::vpn;
            if (!first) first = kind;
        }
        // Steps over the separator; after the last piece this is size + 1, which ends the loop.
        start = end + 1;
    }
    return first.value_or(NetworkKind::unknown);
}

}  // namespace vyn::engine
