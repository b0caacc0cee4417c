#include "desktop/update/feed_client.hpp"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <mutex>

#include "manifest/app_identity.hpp"

namespace vyn::desktop::update {
namespace {

struct EasyCleanup {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};

size_t append_body(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

CURLcode add_extra_root(CURL*, void* ssl_ctx, void* user) {
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    if (!store || X509_STORE_add_cert(store, static_cast<X509*>(user)) != 1) return CURLE_SSL_CERTPROBLEM;
    return CURLE_OK;
}

}  // namespace

std::expected<FeedReply, std::string> fetch_release_feed(const std::string& url, const http::HeaderList& headers,
                                                         const std::optional<std::string>& extra_root_pem,
                                                         bool follow_redirects) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<X509, X509Free> root;
    if (extra_root_pem) {
        std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(extra_root_pem->data(), static_cast<int>(extra_root_pem->size())));
        if (bio) root.reset(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
        if (!root) return std::unexpected(std::string("builder error"));
    }
    std::unique_ptr<CURL, EasyCleanup> easy(curl_easy_init());
    if (!easy) return std::unexpected(std::string("builder error"));
    CURL* h = easy.get();
    std::unique_ptr<curl_slist, SlistFree> list;
    auto append = [&](const std::string& line) {
        if (curl_slist* grown = curl_slist_append(list.get(), line.c_str())) {
            (void)list.release();
            list.reset(grown);
        }
    };
    for (const auto& [name, value] : headers) append(value.empty() ? name + ";" : name + ": " + value);
    append("Accept: application/json");
    append("Expect:");
    char error_buffer[CURL_ERROR_SIZE] = {};
    FeedReply reply;
    const std::string scheme = url.substr(0, url.find(':'));
    const std::string proxy = http::proxy_for_scheme(scheme);
    const std::string exempt = http::no_proxy_list();
    const std::string agent = "vyn-softphone-updater/" + std::string(manifest::kAppVersion);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 20'000L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // A bearer token never follows a redirect to wherever it points.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, follow_redirects ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, exempt.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply.body);
    if (root) {
        curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, add_extra_root);
        curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, root.get());
    }
    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK) {
        std::string text = "network: " + std::string(curl_easy_strerror(code));
        if (error_buffer[0] != '\0') text += ": " + std::string(error_buffer);
        return std::unexpected(text);
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
    return reply;
}

}  // namespace vyn::desktop::update
