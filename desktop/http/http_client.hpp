#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vyn::desktop::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::chrono::milliseconds kHttpTotalTimeout{30'000};
inline constexpr int kMaxRedirects = 10;

struct HttpRequest {
    std::string method;
    std::string url;  // absolute http(s) URL, sent exactly as written
    HeaderList headers;
    std::optional<std::string> body;
    // For the whole exchange, redirects and body included.
    std::chrono::milliseconds timeout = kHttpTotalTimeout;
};

struct HttpResponse {
    long status = 0;
    // The final response's headers as received: names as the server wrote them.
    HeaderList headers;
    std::string body;
};

// One request on a client of its own (a new connection, and handshake, per call):
// redirects followed here, at most 10, over http and https only; a POST turned into a
// GET without body by 301/302/303, method and body kept by 307/308; Authorization and
// Cookie not carried to another origin. Proxies come from the installed Env
// (lower-case names first, then upper case; NO_PROXY honoured); servers are checked
// against SSL_CERT_FILE/SSL_CERT_DIR when set, else the system's CA bundle. No cookie
// store. Header names and values are checked before anything is sent ("builder
// error"). Other errors are the client's phrases, with " for url (URL)".
std::expected<HttpResponse, std::string> send_http_request(const HttpRequest& request);

// The proxy for a request of this scheme ("http" or "https") from the installed Env:
// lower-case names first, then upper case, then ALL_PROXY; empty for none.
std::string proxy_for_scheme(std::string_view scheme);
// NO_PROXY (or no_proxy) from the installed Env, empty when unset.
std::string no_proxy_list();

// Token characters of RFC 9110 (methods and header names).
bool is_http_token(std::string_view text);

}  // namespace vyn::desktop::http
