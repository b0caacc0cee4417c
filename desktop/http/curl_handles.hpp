#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <curl/curl.h>
#include <openssl/types.h>

namespace vyn::desktop::http {

// Owned libcurl and OpenSSL objects shared by every libcurl client of the host.
struct EasyCleanup {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyCleanup>;

struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

struct X509Free {
    void operator()(X509* certificate) const;
};
using Certificate = std::unique_ptr<X509, X509Free>;

// libcurl's process-wide set-up, done once.
void curl_global_init_once();

// Appends `line` to `list`; false (the list unchanged) when libcurl could not.
bool append_header_line(Slist& list, const std::string& line);

// The first certificate of a PEM text; null when it holds none.
Certificate read_pem_certificate(std::string_view pem);

// Trusts `root` on `easy` besides the system roots: it is added to the store libcurl
// set up (CURLOPT_CAINFO would replace the system roots). `root` must outlive `easy`'s
// transfers.
void trust_extra_root(CURL* easy, X509* root);

}  // namespace vyn::desktop::http
