/*
 * Performs one blocking GET with libcurl and returns status and body. Everything that can fail
 * locally, the extra root and the handle, is settled before the transfer starts. The header list,
 * error buffer and reply are handed to libcurl by pointer, so they must stay alive until the
 * transfer is over.
 */
#include "desktop/update/feed_client.hpp"

#include <curl/curl.h>

#include "desktop/http/curl_handles.hpp"
#include "manifest/app_identity.hpp"

namespace vyn::desktop::update {
namespace {

// Called once per received chunk, which has no terminating zero. Returning any other count than
// the one offered makes libcurl abort the transfer.
size_t append_body(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

}  // namespace

std::expected<FeedReply, std::string> fetch_release_feed(const std::string& url, const http::HeaderList& headers,
                                                         const std::optional<std::string>& extra_root_pem,
                                                         bool follow_redirects) {
    http::curl_global_init_once();
    http::Certificate root;
    if (extra_root_pem) {
        root = http::read_pem_certificate(*extra_root_pem);
        if (!root) return std::unexpected(std::string("builder error"));
    }
    http::Easy easy(curl_easy_init());
    if (!easy) return std::unexpected(std::string("builder error"));
    CURL* h = easy.get();
    http::Slist list;
    auto append = [&](const std::string& line) { (void)http::append_header_line(list, line); };
    // libcurl takes "Name:" without a value as an order to drop that header; "Name;" sends it
    // empty.
    for (const auto& [name, value] : headers) append(value.empty() ? name + ";" : name + ": " + value);
    append("Accept: application/json");
    // With no value, this keeps libcurl from adding an Expect header of its own.
    append("Expect:");
    char error_buffer[CURL_ERROR_SIZE] = {};
    FeedReply reply;
    const std::string scheme = url.substr(0, url.find(':'));
    const std::string proxy = http::proxy_for_scheme(scheme);
    const std::string exempt = http::no_proxy_list();
    const std::string agent = "vyn-softphone-updater/" + std::string(manifest::kAppVersion);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for its timeouts, which would be unsafe in a process with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 20'000L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // A bearer token never follows a redirect to wherever it points.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, follow_redirects ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
    // Set even when empty: an empty string turns the proxy off, whereas leaving the option out
    // would let libcurl consult the environment itself.
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, exempt.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply.body);
    if (root) http::trust_extra_root(h, root.get());
    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK) {
        std::string text = "network: " + std::string(curl_easy_strerror(code));
        // The buffer holds details only for some failures, so it is added only when filled.
        if (error_buffer[0] != '\0') text += ": " + std::string(error_buffer);
        return std::unexpected(text);
    }
    // An HTTP error such as 404 still arrives here as a reply; the caller has to judge the status.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
    return reply;
}

}  // namespace vyn::desktop::update
