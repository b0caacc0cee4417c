/*
 * Sends an HTTP request through libcurl and follows redirects itself instead of leaving them to
 * the library. send_http_request validates the request, fixes one deadline and the first origin,
 * then loops over a Hop that each redirect rewrites. send_one performs a single hop on a fresh
 * easy handle, with the proxy and certificate settings read from the environment each time. The
 * callbacks gather headers and body into a Received, which moves into the final response. Failures
 * come back as short phrases, most with the URL of the hop that failed.
 */
#include "desktop/http/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <memory>

#include "core/runtime/ascii_text.hpp"
#include "core/runtime/env.hpp"
#include "core/runtime/clock.hpp"
#include "desktop/http/curl_handles.hpp"

namespace vyn::desktop::http {
namespace {

struct UrlCleanup {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrl = std::unique_ptr<CURLU, UrlCleanup>;

bool is_tchar(unsigned char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Rejects control bytes other than tab, so CR (13) and LF (10) cannot split a header. The unsigned
// cast lets bytes from 0x80 up pass instead of comparing as negative.
bool is_valid_header_value(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return (c < 0x20 && c != '\t') || c == 0x7F;
    });
}

std::string for_url(std::string_view phrase, std::string_view url) {
    return std::string(phrase) + " for url (" + std::string(url) + ")";
}

// The parts of a URL that make its origin, as libcurl reads them.
struct Origin {
    std::string scheme, host, port;
    bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(const std::string& url) {
    CurlUrl handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK)
        return std::nullopt;
    Origin origin;
    for (auto [part, out] : {std::pair{CURLUPART_SCHEME, &origin.scheme}, std::pair{CURLUPART_HOST, &origin.host}}) {
        char* text = nullptr;
        if (curl_url_get(handle.get(), part, &text, 0) != CURLUE_OK) return std::nullopt;
        *out = runtime::ascii_lower(text);
        curl_free(text);
    }
    // CURLU_DEFAULT_PORT fills in the scheme's port when the URL names none. If there is still no
    // port, the field stays empty and the origin is kept.
    char* port = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        origin.port = port;
        curl_free(port);
    }
    return origin;
}

// An empty variable counts as unset, so a lookup moves on to the next name in its list.
std::optional<std::string> env_value(std::string_view name) {
    auto value = runtime::current_env().get(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

// Collects the response's header lines; a status line starts a new response (a 1xx, or
// a proxy's CONNECT answer), so only the last one's headers remain.
struct Received {
    HeaderList headers;
    std::string body;
    bool headers_done = false;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* received = static_cast<Received*>(user);
    std::string_view line(data, size * count);
    // Taken before the line ending is trimmed. libcurl treats a return value other than the full
    // size as a failure and aborts the transfer.
    const std::size_t length = line.size();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        received->headers.clear();
        received->headers_done = false;
        return length;
    }
    if (line.empty()) {
        received->headers_done = true;
        return length;
    }
    const auto colon = line.find(':');
    // A line without a colon is skipped but still reported as consumed.
    if (colon == std::string_view::npos) return length;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    received->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    static_cast<Received*>(user)->body.append(data, size * count);
    return size * count;
}

// For codes without a phrase of their own, the header state decides. A timeout before the blank
// line reads as a sending error, one after it as a body error.
std::string error_phrase(CURLcode code, bool headers_done) {
    switch (code) {
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return "builder error";
        case CURLE_TOO_MANY_REDIRECTS:
            return "error following redirect";
        case CURLE_BAD_CONTENT_ENCODING:
            return "error decoding response body";
        default:
            return headers_done ? "request or response body error" : "error sending request";
    }
}

struct Hop {
    std::string method;
    std::string url;
    std::optional<std::string> body;
    // Once set, send_one leaves the Authorization and Cookie headers out of this hop.
    bool drop_credentials = false;
};

struct HopResult {
    long status = 0;
    Received received;
    std::string location;  // absolute, for a redirect status
};

std::expected<HopResult, std::string> send_one(const Hop& hop, const HeaderList& headers,
                                               std::chrono::milliseconds remaining) {
    Easy easy(curl_easy_init());
    if (!easy) return std::unexpected(std::string("builder error"));
    CURL* h = easy.get();

    // libcurl keeps only the pointer to this list, so it has to live until curl_easy_perform
    // returns. The same holds for `received` and the body.
    Slist header_list;
    auto append = [&](const std::string& line) { return append_header_line(header_list, line); };
    for (const auto& [name, value] : headers) {
        if (hop.drop_credentials) {
            const auto key = runtime::ascii_lower(name);
            if (key == "authorization" || key == "cookie") continue;
        }
        // "Name;" is curl's way to send a header with an empty value.
        if (!append(value.empty() ? name + ";" : name + ": " + value))
            return std::unexpected(std::string("builder error"));
    }
    // Never wait for a 100 Continue the server may not send.
    if (!append("Expect:")) return std::unexpected(std::string("builder error"));

    Received received;
    const auto origin = origin_of(hop.url);
    // An unreadable URL gives an empty scheme, which proxy_for_scheme treats like http.
    const std::string scheme = origin ? origin->scheme : std::string();
    const std::string proxy = proxy_for_scheme(scheme);
    const std::string exempt = no_proxy_list();
    const auto cert_file = env_value("SSL_CERT_FILE");
    const auto cert_dir = env_value("SSL_CERT_DIR");

    curl_easy_setopt(h, CURLOPT_URL, hop.url.c_str());
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects stay with send_http_request, which needs to rewrite the method and drop
    // credentials between hops. With following off, libcurl offers the target as
    // CURLINFO_REDIRECT_URL.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for timeouts, which matters in a process with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Zero would mean no time limit to libcurl, so the value is held at 1 ms or more.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, remaining.count())));
    // Set even when empty: an empty string turns the proxy off and keeps libcurl from reading the
    // environment by itself. The exemption list below is passed explicitly for the same reason.
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, exempt.c_str());
    if (cert_file || cert_dir) {
        // Set, they are the whole trust store, as for the core's TLS.
        curl_easy_setopt(h, CURLOPT_CAINFO, cert_file ? cert_file->c_str() : nullptr);
        // A null clears libcurl's built-in path, so with only one variable set the default for the
        // other is not mixed in.
        curl_easy_setopt(h, CURLOPT_CAPATH, cert_dir ? cert_dir->c_str() : nullptr);
        curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, cert_file ? cert_file->c_str() : nullptr);
        curl_easy_setopt(h, CURLOPT_PROXY_CAPATH, cert_dir ? cert_dir->c_str() : nullptr);
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &received);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &received);

    if (hop.method == "HEAD") {
        // Tells libcurl not to expect a body. Changing only the verb to HEAD would leave it
        // waiting for one.
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (hop.method != "GET" || hop.body) {
        // POSTFIELDS below turns the request into a POST, so a GET with a body needs its verb
        // spelled out as well.
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    }
    if (hop.body) {
        // The explicit size lets the body contain zero bytes; without it libcurl would measure the
        // data as a C string. The data is not copied, so hop.body must outlive the transfer.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body->size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, hop.body->data());
    }

    const CURLcode code = curl_easy_perform(h);
    // Only transfer failures end here. A status such as 404 is a normal result for the caller to
    // judge.
    if (code != CURLE_OK) return std::unexpected(for_url(error_phrase(code, received.headers_done), hop.url));

    HopResult result;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
    char* location = nullptr;
    // The string belongs to the easy handle, so it is copied before the handle goes away.
    if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) result.location = location;
    result.received = std::move(received);
    return result;
}

// Other 3xx codes, such as 304, are returned to the caller as ordinary responses.
bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// curl's own convention, lower case first; the upper-case HTTP_PROXY that curl itself
// ignores is read too.
std::string proxy_for_scheme(std::string_view scheme) {
    static constexpr std::array<std::string_view, 4> kHttps{"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
    static constexpr std::array<std::string_view, 4> kHttp{"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};
    // The first non-empty variable wins. With only HTTPS_PROXY and all_proxy set, an https URL
    // uses HTTPS_PROXY.
    for (std::string_view name : scheme == "https" ? kHttps : kHttp)
        if (auto value = env_value(name)) return *value;
    return {};
}

std::string no_proxy_list() {
    if (auto value = env_value("no_proxy")) return *value;
    if (auto value = env_value("NO_PROXY")) return *value;
    return {};
}

bool is_http_token(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return is_tchar(static_cast<unsigned char>(c)); });
}

std::expected<HttpResponse, std::string> send_http_request(const HttpRequest& request) {
    curl_global_init_once();
    // libcurl would pass CR LF in a value straight onto the wire.
    for (const auto& [name, value] : request.headers)
        if (!is_http_token(name) || !is_valid_header_value(value)) return std::unexpected(std::string("builder error"));
    if (!is_http_token(request.method)) return std::unexpected(std::string("builder error"));

    // Kept for the whole chain, as each redirect target is compared with this origin and not with
    // the previous hop's.
    const auto first_origin = origin_of(request.url);
    if (!first_origin || (first_origin->scheme != "http" && first_origin->scheme != "https"))
        return std::unexpected(for_url("builder error", request.url));

    // One deadline covers all hops. With a timeout of 10 s and a first hop of 4 s, the second hop
    // gets at most 6 s.
    const auto deadline = runtime::MonotonicClock::now() + request.timeout;
    Hop hop{request.method, request.url, request.body, false};
    for (int redirects = 0;; ++redirects) {
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - runtime::MonotonicClock::now());
        if (remaining.count() <= 0) return std::unexpected(for_url("error sending request", hop.url));
        auto result = send_one(hop, request.headers, remaining);
        if (!result) return std::unexpected(result.error());
        // A redirect status without a target cannot be followed, so it is returned as the final
        // response.
        if (!is_redirect(result->status) || result->location.empty())
            return HttpResponse{result->status, std::move(result->received.headers), std::move(result->received.body)};

        // Checked after the response arrives, so a limit of n allows n redirects and up to n + 1
        // requests.
        if (redirects == kMaxRedirects) return std::unexpected(for_url("error following redirect", hop.url));
        // Stops a redirect to a scheme other than http or https before anything is sent to it.
        const auto next_origin = origin_of(result->location);
        if (!next_origin || (next_origin->scheme != "http" && next_origin->scheme != "https"))
            return std::unexpected(for_url("error following redirect", hop.url));
        const long status = result->status;
        // A POST answered with 301 or 302 continues as a GET without a body. Other methods keep
        // theirs, and 307 and 308 keep both method and body.
        if ((status == 301 || status == 302) && hop.method == "POST") {
            hop.method = "GET";
            hop.body.reset();
        } else if (status == 303 && hop.method != "HEAD") {
            // After a 303 the target is fetched with GET whatever the method was; HEAD stays HEAD
            // so that no body is requested.
            hop.method = "GET";
            hop.body.reset();
        }
        // Stays set for the rest of the chain: going from A to B and back to A does not restore
        // the credentials. A different port or scheme on the same host also counts as another
        // origin.
        if (!hop.drop_credentials && next_origin != first_origin) hop.drop_credentials = true;
        hop.url = std::move(result->location);
    }
}

}  // namespace vyn::desktop::http
