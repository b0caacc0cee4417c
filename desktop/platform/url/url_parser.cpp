/*
 * Turns raw text into a Url by running a state machine over its bytes. UrlParser::run() feeds each
 * position to step(), which hands it to the member for the current state; that member uses the
 * byte, or moves p_ back so that the next state reads it again. Bytes collect in buffer_ until a
 * delimiter ends the part, and then go into url_, percent-encoded or parsed as a host. What a
 * member leaves in buffer_ is the start of the next state's text, so it is cleared unless that is
 * wanted. The Url members below build text back from the finished fields.
 */
#include <cstddef>

#include "core/runtime/ascii_text.hpp"
#include "desktop/platform/url/url.hpp"
#include "desktop/platform/url/url_parts.hpp"

namespace vyn::desktop::platform {
namespace {

using url_detail::EncodeSet;
using url_detail::percent_encode_into;

// at() gives input bytes as 0 to 255, so -1 cannot be mistaken for one, not even for the byte
// 0xff.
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

// Takes an int so that kEof can be passed in directly; it lies in neither range and gives false.
bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Accepts both "C:" and "C|". path_state rewrites the second form to the first, the only one that
// shorten_path protects.
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

// The segment is tested after encoding, and a dot written as "%2e" is still in that form, so it
// has to count as a dot here.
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

// The URL standard's basic parser without a base URL: one step per input position,
// each state its own member. A step that returns false means the input is no URL.
class UrlParser {
  public:
    explicit UrlParser(std::string_view raw) : input_(clean_input(raw)), n_(static_cast<std::ptrdiff_t>(input_.size())) {}

    std::optional<Url> run() {
        for (p_ = 0;; ++p_) {
            if (!step(at(p_))) return std::nullopt;
            if (p_ >= n_) break;
        }
        return std::move(url_);
    }

  private:
    // Look-ahead such as at(p_ + 1) may run past the end, so an index outside the input gives
    // kEof.
    int at(std::ptrdiff_t i) const {
        return (i >= 0 && i < n_) ? static_cast<unsigned char>(input_[static_cast<std::size_t>(i)]) : kEof;
    }

    bool step(int c) {
        switch (state_) {
            case State::scheme_start: return scheme_start_state(c);
            case State::scheme: return scheme_state(c);
            case State::special_authority_slashes: special_authority_slashes_state(c); return true;
            case State::special_authority_ignore_slashes: special_authority_ignore_slashes_state(c); return true;
            case State::path_or_authority: path_or_authority_state(c); return true;
            case State::authority: return authority_state(c);
            case State::host: return host_state(c);
            case State::port: return port_state(c);
            case State::file: file_state(c); return true;
            case State::file_slash: file_slash_state(c); return true;
            case State::file_host: return file_host_state(c);
            case State::path_start: path_start_state(c); return true;
            case State::path: path_state(c); return true;
            case State::opaque_path: opaque_path_state(c); return true;
            case State::query: query_state(c); return true;
            case State::fragment: fragment_state(c); return true;
        }
        return true;
    }

    bool scheme_start_state(int c) {
        if (is_alpha(c)) {
            buffer_ += runtime::ascii_lower(static_cast<char>(c));
            state_ = State::scheme;
            return true;
        }
        return false;  // no scheme and no base URL to resolve against
    }

    bool scheme_state(int c) {
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
            buffer_ += runtime::ascii_lower(static_cast<char>(c));
        } else if (c == ':') {
            url_.scheme = std::move(buffer_);
            buffer_.clear();
            // Later states go by this flag when they accept a backslash as a slash, insist on a
            // host and choose the query's encode set.
            special_ = url_.special();
            if (url_.scheme == "file") {
                state_ = State::file;
            } else if (special_) {
                state_ = State::special_authority_slashes;
            } else if (at(p_ + 1) == '/') {
                state_ = State::path_or_authority;
                ++p_;
            } else {
                url_.opaque_path = true;
                state_ = State::opaque_path;
            }
        } else {
            return false;
        }
        return true;
    }

    void special_authority_slashes_state(int c) {
        if (c == '/' && at(p_ + 1) == '/') {
            state_ = State::special_authority_ignore_slashes;
            ++p_;
        } else {
            state_ = State::special_authority_ignore_slashes;
            --p_;
        }
    }

    void special_authority_ignore_slashes_state(int c) {
        if (c != '/' && c != '\\') {
            state_ = State::authority;
            --p_;
        }
    }

    void path_or_authority_state(int c) {
        if (c == '/') {
            state_ = State::authority;
        } else {
            state_ = State::path;
            --p_;
        }
    }

    // Whether text is userinfo or host shows only at an '@' or at the end of the authority, so it
    // is gathered first. Each '@' writes the buffer out as userinfo; what is left at the end is
    // read again by host_state.
    bool authority_state(int c) {
        if (c == '@') {
            // Another '@' means that the previous one was part of the userinfo, so it is put back
            // as "%40": "a:b@c@h" gives the name "a", the password "b%40c" and the host "h".
            if (at_sign_seen_) buffer_.insert(0, "%40");
            at_sign_seen_ = true;
            for (char b : buffer_) {
                // The first colon divides name from password and later ones belong to the
                // password. The flag is a member because the userinfo can arrive in several
                // pieces.
                if (b == ':' && !password_token_seen_) {
                    password_token_seen_ = true;
                    continue;
                }
                percent_encode_into(password_token_seen_ ? url_.password : url_.username,
                                    std::string_view(&b, 1), EncodeSet::userinfo);
            }
            buffer_.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
            if (at_sign_seen_ && buffer_.empty()) return false;
            p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
            buffer_.clear();
            state_ = State::host;
        } else {
            buffer_ += static_cast<char>(c);
        }
        return true;
    }

    // The buffered host, parsed, becomes the URL's; false when it is not a host.
    bool take_host(bool opaque, State next) {
        auto host = url_detail::parse_host(buffer_, opaque);
        if (!host) return false;
        url_.host = std::move(*host);
        buffer_.clear();
        state_ = next;
        return true;
    }

    bool host_state(int c) {
        // Inside brackets a colon is part of an IPv6 address such as "[::1]" and starts no port.
        if (c == ':' && !inside_brackets_) {
            if (buffer_.empty()) return false;
            return take_host(!special_, State::port);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
            --p_;
            if (special_ && buffer_.empty()) return false;
            return take_host(!special_, State::path_start);
        } else {
            if (c == '[') inside_brackets_ = true;
            if (c == ']') inside_brackets_ = false;
            buffer_ += static_cast<char>(c);
        }
        return true;
    }

    bool port_state(int c) {
        if (is_digit(c)) {
            buffer_ += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
            if (!buffer_.empty()) {
                std::uint32_t port = 0;
                for (char d : buffer_) {
                    port = port * 10 + static_cast<std::uint32_t>(d - '0');
                    // Tested after each digit, so a long number is refused before the 32-bit sum
                    // can overflow. Leading zeros do no harm: "0080" is 80.
                    if (port > 65535) return false;
                }
                auto fallback = default_port(url_.scheme);
                if (fallback && *fallback == port) url_.port.reset();
                else url_.port = static_cast<std::uint16_t>(port);
                buffer_.clear();
            }
            state_ = State::path_start;
            --p_;
        } else {
            return false;
        }
        return true;
    }

    void file_state(int c) {
        url_.host = "";
        if (c == '/' || c == '\\') {
            state_ = State::file_slash;
        } else {
            state_ = State::path;
            --p_;
        }
    }

    void file_slash_state(int c) {
        if (c == '/' || c == '\\') {
            state_ = State::file_host;
        } else {
            state_ = State::path;
            --p_;
        }
    }

    bool file_host_state(int c) {
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
            --p_;
            if (is_windows_drive_letter(buffer_)) {
                state_ = State::path;  // the "host" was a drive letter
            } else if (buffer_.empty()) {
                url_.host = "";
                state_ = State::path_start;
            } else {
                if (!take_host(false, State::path_start)) return false;
                if (url_.host == "localhost") url_.host = std::string{};
            }
        } else {
            buffer_ += static_cast<char>(c);
        }
        return true;
    }

    void path_start_state(int c) {
        if (special_) {
            state_ = State::path;
            if (c != '/' && c != '\\') --p_;
        } else if (c == '?') {
            url_.query = "";
            state_ = State::query;
        } else if (c == '#') {
            url_.fragment = "";
            state_ = State::fragment;
        } else if (c != kEof) {
            state_ = State::path;
            if (c != '/') --p_;
        }
    }

    void path_state(int c) {
        if (c == kEof || c == '/' || (special_ && c == '\\') || c == '?' || c == '#') {
            const bool slash = c == '/' || (special_ && c == '\\');
            if (is_double_dot(buffer_)) {
                shorten_path(url_);
                // A dot segment at the very end leaves an empty segment behind, which keeps the
                // trailing slash: "/a/b/.." becomes "/a/".
                if (!slash) url_.segments.emplace_back();
            } else if (is_single_dot(buffer_)) {
                if (!slash) url_.segments.emplace_back();
            } else {
                if (url_.scheme == "file" && url_.segments.empty() && is_windows_drive_letter(buffer_))
                    buffer_[1] = ':';
                url_.segments.push_back(std::move(buffer_));
            }
            buffer_.clear();
            if (c == '?') {
                url_.query = "";
                state_ = State::query;
            } else if (c == '#') {
                url_.fragment = "";
                state_ = State::fragment;
            }
        } else {
            const char byte = static_cast<char>(c);
            percent_encode_into(buffer_, std::string_view(&byte, 1), EncodeSet::path);
        }
    }

    void opaque_path_state(int c) {
        if (c == '?') {
            url_.query = "";
            state_ = State::query;
        } else if (c == '#') {
            url_.fragment = "";
            state_ = State::fragment;
        } else if (c != kEof) {
            const char byte = static_cast<char>(c);
            percent_encode_into(url_.opaque, std::string_view(&byte, 1), EncodeSet::c0_control);
        }
    }

    void query_state(int c) {
        if (c == '#' || c == kEof) {
            // The state before this one has set url_.query to "", so there is a string to append
            // to even for a bare "?".
            percent_encode_into(*url_.query, buffer_, special_ ? EncodeSet::special_query : EncodeSet::query);
            buffer_.clear();
            if (c == '#') {
                url_.fragment = "";
                state_ = State::fragment;
            }
        } else {
            buffer_ += static_cast<char>(c);
        }
    }

    // Another '#' is ordinary text here; the fragment runs to the end of the input.
    void fragment_state(int c) {
        if (c != kEof) {
            const char byte = static_cast<char>(c);
            percent_encode_into(*url_.fragment, std::string_view(&byte, 1), EncodeSet::fragment);
        }
    }

    // Must stay declared before n_, whose initialiser reads its size.
    const std::string input_;
    const std::ptrdiff_t n_;
    std::ptrdiff_t p_ = 0;
    Url url_;
    State state_ = State::scheme_start;
    std::string buffer_;
    bool at_sign_seen_ = false;
    bool inside_brackets_ = false;
    bool password_token_seen_ = false;
    bool special_ = false;
};

}  // namespace

// "file" gives none although it is special, which is why special() tests for it by name.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool Url::special() const {
    return scheme == "file" || default_port(scheme).has_value();
}

std::optional<Url> parse_url(std::string_view raw) { return UrlParser(raw).run(); }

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
    // Without a host, the path "//x" would be read back as an authority. path_state drops the "/."
    // again, so "foo:/.//x" survives a round trip.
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
