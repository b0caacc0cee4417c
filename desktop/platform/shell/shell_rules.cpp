#include "desktop/platform/shell/shell_rules.hpp"

#include <array>

#include "core/runtime/ascii_text.hpp"

namespace vyn::desktop::platform {

namespace {

bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_alnum(char c) { return is_word_char(c) && c != '_'; }

// A character of an address's local part that a mail program cannot read as anything else:
// no header ("?"), no second recipient (","), no quoting, no white space or control.
bool is_address_char(char c) {
    return is_alnum(c) || std::string_view("!#$&'*+-/=?^_`{|}~.").find(c) != std::string_view::npos;
}

bool is_plain_local_part(std::string_view local) {
    if (local.empty() || local.size() > 64 * 3) return false;
    std::size_t length = 0;
    for (std::size_t i = 0; i < local.size(); ++i, ++length) {
        const char c = local[i];
        if (c == '%') {
            if (i + 2 >= local.size()) return false;
            const int high = runtime::hex_digit_value(local[i + 1]);
            const int low = runtime::hex_digit_value(local[i + 2]);
            if (high < 0 || low < 0 || !is_address_char(static_cast<char>(high * 16 + low))) return false;
            i += 2;
            continue;
        }
        // Unescaped, only what keeps its meaning in any part of a URL.
        if (!is_alnum(c) && std::string_view("._-+!~*'").find(c) == std::string_view::npos) return false;
    }
    return length <= 64;
}

bool is_host_name(std::string_view domain) {
    if (domain.empty() || domain.size() > 253) return false;
    while (true) {
        const auto dot = domain.find('.');
        const auto label = domain.substr(0, dot);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (const char c : label) {
            if (!is_alnum(c) && c != '-') return false;
        }
        if (dot == std::string_view::npos) return true;
        domain.remove_prefix(dot + 1);
    }
}

// One plain address, its local part percent-encoded where it must be, and nothing else:
// no recipients beside it and no headers or body for the mail program to fill in.
bool is_plain_mail_address(std::string_view address) {
    const auto at = address.rfind('@');
    if (at == std::string_view::npos) return false;
    return is_plain_local_part(address.substr(0, at)) && is_host_name(address.substr(at + 1));
}

}  // namespace

bool is_openable_url(std::string_view url) {
    static constexpr std::string_view kMailto = "mailto:";
    if (url.starts_with(kMailto)) return is_plain_mail_address(url.substr(kMailto.size()));
    static constexpr std::array<std::string_view, 3> kPrefixes{"tel:", "http://", "https://"};
    for (const auto prefix : kPrefixes) {
        if (!url.starts_with(prefix)) continue;
        auto rest = url.substr(prefix.size());
        // A phone number in its international form: the page's own support link is one.
        const bool international = rest.size() >= 2 && rest[0] == '+' && rest[1] >= '0' && rest[1] <= '9';
        if (prefix == "tel:" && international) rest.remove_prefix(1);
        return rest.size() >= 2 && is_word_char(rest.front());
    }
    return false;
}

std::optional<std::string> plain_download_name(std::string_view suggested) {
    // Only the last path element counts, whichever separator the page used.
    if (const auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos) {
        suggested.remove_prefix(slash + 1);
    }
    std::string name;
    for (const char c : suggested) {
        const auto u = static_cast<unsigned char>(c);
        name += (u < 0x20 || u == 0x7f) ? '_' : c;
    }
    while (!name.empty() && (name.front() == '.' || name.front() == ' ')) name.erase(name.begin());
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name.empty()) return std::nullopt;
    return name;
}

}  // namespace vyn::desktop::platform
