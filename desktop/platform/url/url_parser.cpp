#include <cstddef>

#include "core/runtime/ascii_text.hpp"
#include "desktop/platform/url/url.hpp"
#include "desktop/platform/url/url_parts.hpp"

namespace vyn::desktop::platform {
namespace {

using url_detail::EncodeSet;
using url_detail::percent_encode_into;

constexpr int kEof = -1;

enum class State {
    scheme_start,
    scheme,
    special_authority_slashes,
    special_authority_ignore_slashes,
    path_or_authority,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

bool is_single_dot(std::string_view s) { return s == "." || runtime::ascii_iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
    return s == ".." || runtime::ascii_iequals(s, ".%2e") || runtime::ascii_iequals(s, "%2e.") ||
           runtime::ascii_iequals(s, "%2e%2e");
}

void shorten_path(Url& url) {
    if (url.scheme == "file" && url.segments.size() == 1 && is_normalized_windows_drive_letter(url.segments[0]))
        return;
    if (!url.segments.empty()) url.segments.pop_back();
}

// Leading and trailing C0 controls and spaces go; tabs and line breaks anywhere go.
std::string clean_input(std::string_view input) {
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
    std::string out;
    out.reserve(input.size());
    for (char c : input)
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    return out;
}

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool Url::special() const {
    return scheme == "file" || default_port(scheme).has_value();
}

std::optional<Url> parse_url(std::string_view raw) {
    const std::string input = clean_input(raw);
    const auto n = static_cast<std::ptrdiff_t>(input.size());
    Url url;
    State state = State::scheme_start;
    std::string buffer;
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    bool special = false;

    auto at = [&](std::ptrdiff_t i) -> int {
        return (i >= 0 && i < n) ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)]) : kEof;
    };

    for (std::ptrdiff_t p = 0;; ++p) {
        const int c = at(p);
        switch (state) {
            case State::scheme_start:
                if (is_alpha(c)) {
                    buffer += runtime::ascii_lower(static_cast<char>(c));
                    state = State::scheme;
                } else {
                    return std::nullopt;  // no scheme and no base URL to resolve against
                }
                break;

            case State::scheme:
                if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
                    buffer += runtime::ascii_lower(static_cast<char>(c));
                } else if (c == ':') {
                    url.scheme = std::move(buffer);
                    buffer.clear();
                    special = url.special();
                    if (url.scheme == "file") {
                        state = State::file;
                    } else if (special) {
                        state = State::special_authority_slashes;
                    } else if (at(p + 1) == '/') {
                        state = State::path_or_authority;
                        ++p;
                    } else {
                        url.opaque_path = true;
                        state = State::opaque_path;
                    }
                } else {
                    return std::nullopt;
                }
                break;

            case State::special_authority_slashes:
                if (c == '/' && at(p + 1) == '/') {
                    state = State::special_authority_ignore_slashes;
                    ++p;
                } else {
                    state = State::special_authority_ignore_slashes;
                    --p;
                }
                break;

            case State::special_authority_ignore_slashes:
                if (c != '/' && c != '\\') {
                    state = State::authority;
                    --p;
                }
                break;

            case State::path_or_authority:
                if (c == '/') {
                    state = State::authority;
                } else {
                    state = State::path;
                    --p;
                }
                break;

            case State::authority:
                if (c == '@') {
                    if (at_sign_seen) buffer.insert(0, "%40");
                    at_sign_seen = true;
                    for (char b : buffer) {
                        if (b == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        percent_encode_into(password_token_seen ? url.password : url.username,
                                            std::string_view(&b, 1), EncodeSet::userinfo);
                    }
                    buffer.clear();
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    if (at_sign_seen && buffer.empty()) return std::nullopt;
                    p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                    buffer.clear();
                    state = State::host;
                } else {
                    buffer += static_cast<char>(c);
                }
                break;

            case State::host:
                if (c == ':' && !inside_brackets) {
                    if (buffer.empty()) return std::nullopt;
                    auto host = url_detail::parse_host(buffer, !special);
                    if (!host) return std::nullopt;
                    url.host = std::move(*host);
                    buffer.clear();
                    state = State::port;
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    --p;
                    if (special && buffer.empty()) return std::nullopt;
                    auto host = url_detail::parse_host(buffer, !special);
                    if (!host) return std::nullopt;
                    url.host = std::move(*host);
                    buffer.clear();
                    state = State::path_start;
                } else {
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    buffer += static_cast<char>(c);
                }
                break;

            case State::port:
                if (is_digit(c)) {
                    buffer += static_cast<char>(c);
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    if (!buffer.empty()) {
                        std::uint32_t port = 0;
                        for (char d : buffer) {
                            port = port * 10 + static_cast<std::uint32_t>(d - '0');
                            if (port > 65535) return std::nullopt;
                        }
                        auto fallback = default_port(url.scheme);
                        if (fallback && *fallback == port) url.port.reset();
                        else url.port = static_cast<std::uint16_t>(port);
                        buffer.clear();
                    }
                    state = State::path_start;
                    --p;
                } else {
                    return std::nullopt;
                }
                break;

            case State::file:
                url.host = "";
                if (c == '/' || c == '\\') {
                    state = State::file_slash;
                } else {
                    state = State::path;
                    --p;
                }
                break;

            case State::file_slash:
                if (c == '/' || c == '\\') {
                    state = State::file_host;
                } else {
                    state = State::path;
                    --p;
                }
                break;

            case State::file_host:
                if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --p;
                    if (is_windows_drive_letter(buffer)) {
                        state = State::path;  // the "host" was a drive letter
                    } else if (buffer.empty()) {
                        url.host = "";
                        state = State::path_start;
                    } else {
                        auto host = url_detail::parse_host(buffer, false);
                        if (!host) return std::nullopt;
                        if (*host == "localhost") host->clear();
                        url.host = std::move(*host);
                        buffer.clear();
                        state = State::path_start;
                    }
                } else {
                    buffer += static_cast<char>(c);
                }
                break;

            case State::path_start:
                if (special) {
                    state = State::path;
                    if (c != '/' && c != '\\') --p;
                } else if (c == '?') {
                    url.query = "";
                    state = State::query;
                } else if (c == '#') {
                    url.fragment = "";
                    state = State::fragment;
                } else if (c != kEof) {
                    state = State::path;
                    if (c != '/') --p;
                }
                break;

            case State::path:
                if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
                    const bool slash = c == '/' || (special && c == '\\');
                    if (is_double_dot(buffer)) {
                        shorten_path(url);
                        if (!slash) url.segments.emplace_back();
                    } else if (is_single_dot(buffer)) {
                        if (!slash) url.segments.emplace_back();
                    } else {
                        if (url.scheme == "file" && url.segments.empty() && is_windows_drive_letter(buffer))
                            buffer[1] = ':';
                        url.segments.push_back(std::move(buffer));
                    }
                    buffer.clear();
                    if (c == '?') {
                        url.query = "";
                        state = State::query;
                    } else if (c == '#') {
                        url.fragment = "";
                        state = State::fragment;
                    }
                } else {
                    const char byte = static_cast<char>(c);
                    percent_encode_into(buffer, std::string_view(&byte, 1), EncodeSet::path);
                }
                break;

            case State::opaque_path:
                if (c == '?') {
                    url.query = "";
                    state = State::query;
                } else if (c == '#') {
                    url.fragment = "";
                    state = State::fragment;
                } else if (c != kEof) {
                    const char byte = static_cast<char>(c);
                    percent_encode_into(url.opaque, std::string_view(&byte, 1), EncodeSet::c0_control);
                }
                break;

            case State::query:
                if (c == '#' || c == kEof) {
                    percent_encode_into(*url.query, buffer, special ? EncodeSet::special_query : EncodeSet::query);
                    buffer.clear();
                    if (c == '#') {
                        url.fragment = "";
                        state = State::fragment;
                    }
                } else {
                    buffer += static_cast<char>(c);
                }
                break;

            case State::fragment:
                if (c != kEof) {
                    const char byte = static_cast<char>(c);
                    percent_encode_into(*url.fragment, std::string_view(&byte, 1), EncodeSet::fragment);
                }
                break;
        }
        if (p >= n) break;
    }
    return url;
}

std::string Url::path() const {
    if (opaque_path) return opaque;
    std::string out;
    for (const auto& segment : segments) {
        out += '/';
        out += segment;
    }
    return out;
}

std::string Url::href() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (has_credentials()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += '@';
        }
        out += *host;
        if (port) out += ":" + std::to_string(*port);
    }
    if (!host && !opaque_path && segments.size() > 1 && segments[0].empty()) out += "/.";
    out += path();
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

std::string Url::origin() const {
    if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp") {
        std::string out = scheme + "://" + host.value_or("");
        if (port) out += ":" + std::to_string(*port);
        return out;
    }
    return "null";
}

}  // namespace vyn::desktop::platform
