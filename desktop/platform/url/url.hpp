#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vyn::desktop::platform {

// An absolute URL as the WHATWG URL Standard parses it (no base URL). Texts are stored
// as the parser leaves them: scheme lower-cased, userinfo, path, query and fragment
// percent-encoded, the host serialised (domains in ASCII lower case, IPv4 dotted,
// IPv6 in brackets), a port equal to the scheme's default dropped.
struct Url {
    std::string scheme;  // without the colon
    std::string username;
    std::string password;
    std::optional<std::string> host;  // none for "mailto:x"; may be "" ("file:///a")
    std::optional<std::uint16_t> port;
    bool opaque_path = false;
    std::string opaque;                 // the path when opaque_path
    std::vector<std::string> segments;  // the path otherwise
    std::optional<std::string> query;     // without "?"; "" for a bare "?"
    std::optional<std::string> fragment;  // without "#"; "" for a bare "#"

    bool special() const;
    bool has_credentials() const { return !username.empty() || !password.empty(); }
    // "/a/b", "" for an empty list, or the opaque path.
    std::string path() const;
    // The whole URL in its standard serialisation (JavaScript's `href`).
    std::string href() const;
    // scheme "://" host [":" port] for http, https, ws, wss and ftp; "null" otherwise.
    std::string origin() const;
};

// The default port of a special scheme, if it has one.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Parses `input` as an absolute URL; none when the standard's parser returns failure.
std::optional<Url> parse_url(std::string_view input);

}  // namespace vyn::desktop::platform
