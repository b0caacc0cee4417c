/*
 * Decides by direct scanning whether a text is an IPv4 or IPv6 address, a usable host name or a
 * 32-digit hex string. The IPv6 check splits the text at "::", counts the 16-bit groups on each
 * side and hands a dotted tail to the IPv4 check. The host name check trims white space first,
 * then tries the address forms before it falls back to the label rules. The functions keep no
 * state and answer only yes or no.
 */
#include "core/account/host_rules.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/runtime/ascii_text.hpp"
#include "core/runtime/unicode_space.hpp"

namespace vyn::account {

namespace {

bool is_label_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// 1 to 4 hex digits.
bool is_ipv6_group(std::string_view group) {
    if (group.empty() || group.size() > 4) return false;
    for (char c : group) {
        if (runtime::hex_digit_value(c) < 0) return false;
    }
    return true;
}

// Counts the 16-bit groups of a ':'-separated run without "::"; the last group may
// be an IPv4 tail (two groups) when `tail_allowed`. Returns -1 when malformed.
int count_ipv6_groups(std::string_view run, bool tail_allowed) {
    // An empty run counts as zero groups, not as malformed, so that "::1" and "1::" work with
    // nothing on one side.
    if (run.empty()) return 0;
    int groups = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = run.find(':', start);
        const std::string_view group = run.substr(start, colon == std::string_view::npos ? run.npos : colon - start);
        if (colon == std::string_view::npos) {
            if (tail_allowed && group.find('.') != std::string_view::npos) {
                return is_ipv4_literal(group) ? groups + 2 : -1;
            }
            return is_ipv6_group(group) ? groups + 1 : -1;
        }
        if (!is_ipv6_group(group)) return -1;
        ++groups;
        start = colon + 1;
    }
}

}  // namespace

bool is_ipv4_literal(std::string_view text) {
    int octets = 0;
    std::size_t pos = 0;
    for (;;) {
        std::size_t digits = 0;
        unsigned value = 0;
        while (pos + digits < text.size() && text[pos + digits] >= '0' && text[pos + digits] <= '9') {
            // Stopping at a fourth digit keeps the value at 999 or less, so it cannot overflow.
            if (digits == 3) return false;
            value = value * 10 + static_cast<unsigned>(text[pos + digits] - '0');
            ++digits;
        }
        // A lone "0" passes but "01" does not: a leading zero is refused only when more digits
        // follow.
        if (digits == 0 || value > 255 || (digits > 1 && text[pos] == '0')) return false;
        ++octets;
        pos += digits;
        // After the fourth octet the text must end, so "1.2.3.4.5" fails here.
        if (octets == 4) return pos == text.size();
        if (pos >= text.size() || text[pos] != '.') return false;
        ++pos;
    }
}

bool is_ipv6_literal(std::string_view text) {
    const std::size_t gap = text.find("::");
    if (gap == std::string_view::npos) {
        return count_ipv6_groups(text, true) == 8;
    }
    const std::string_view head = text.substr(0, gap);
    const std::string_view tail = text.substr(gap + 2);
    if (tail.find("::") != std::string_view::npos) return false;
    // A run next to "::" may not itself start or end with a colon (":::" and the like).
    if ((!head.empty() && head.back() == ':') || (!tail.empty() && tail.front() == ':')) return false;
    const int head_groups = count_ipv6_groups(head, false);
    const int tail_groups = count_ipv6_groups(tail, true);
    if (head_groups < 0 || tail_groups < 0) return false;
    // "::" stands for at least one zero group.
    return head_groups + tail_groups <= 7;
}

bool is_ip_literal(std::string_view text) { return is_ipv4_literal(text) || is_ipv6_literal(text); }

bool is_usable_host_name(std::string_view text) {
    const std::string_view host = runtime::trim_unicode_space(text);
    if (is_ip_literal(host)) return true;
    if (host.empty()) return false;
    // Brackets are not label characters, so this form has to be accepted before the label loop.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']' &&
        is_ipv6_literal(host.substr(1, host.size() - 2))) {
        return true;
    }
    if (host.size() > 253) return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = host.find('.', start);
        const std::string_view label = host.substr(start, dot == std::string_view::npos ? host.npos : dot - start);
        // Refusing an empty label also rules out a leading, doubled or trailing dot, as in
        // "example.com.".
        if (label.empty() || label.size() > 63) return false;
        for (char c : label) {
            if (!is_label_char(c)) return false;
        }
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

bool is_32_hex(std::string_view text) {
    if (text.size() != 32) return false;
    for (char c : text) {
        if (runtime::hex_digit_value(c) < 0) return false;
    }
    return true;
}

}  // namespace vyn::account
