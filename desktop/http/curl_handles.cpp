/*
 * Implements the helpers around the owned libcurl and OpenSSL handles: one-time set-up, growing a
 * header list, reading a PEM certificate, and adding a root through libcurl's TLS context
 * callback.
 */
#include "desktop/http/curl_handles.hpp"

#include <mutex>

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace vyn::desktop::http {

namespace {

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

// libcurl calls this while it sets up a TLS context, and any result but CURLE_OK fails the
// connection. The store takes its own reference, so the caller still owns the certificate.
CURLcode add_root_to_store(CURL*, void* ssl_ctx, void* user) {
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    if (!store || X509_STORE_add_cert(store, static_cast<X509*>(user)) != 1) return CURLE_SSL_CERTPROBLEM;
    return CURLE_OK;
}

}  // namespace

void X509Free::operator()(X509* certificate) const { X509_free(certificate); }

void curl_global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool append_header_line(Slist& list, const std::string& line) {
    // For a non-empty list curl returns the head already owned. Ownership is therefore released
    // before the reset, which would otherwise free the list it is about to keep.
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) return false;
    (void)list.release();
    list.reset(grown);
    return true;
}

Certificate read_pem_certificate(std::string_view pem) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return nullptr;
    return Certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

void trust_extra_root(CURL* easy, X509* root) {
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, add_root_to_store);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, root);
}

}  // namespace vyn::desktop::http
