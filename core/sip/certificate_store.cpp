#include "core/sip/certificate_store.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/runtime/env.hpp"

namespace vyn::sip {
namespace {

constexpr const char* kSystemCaFolder = "/etc/ssl/certs";

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void append_folder(const std::filesystem::path& folder, std::vector<X509Ptr>& out, bool filter) {
    std::error_code error;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::error_code type_error;
        if (entry.is_regular_file(type_error)) files.push_back(entry.path());
    }
    // Folders like the system one hold each certificate twice (file and hash link);
    // the order just has to be stable.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        for (auto& certificate : read_pem_certificates(read_text(file))) {
            if (!filter || usable_as_server_anchor(certificate.get())) out.push_back(std::move(certificate));
        }
    }
}

std::vector<std::string> split_semicolons(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = text.find(';', start);
        auto part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!part.empty()) parts.push_back(std::move(part));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return parts;
}

}  // namespace

std::vector<X509Ptr> read_pem_certificates(std::string_view pem) {
    std::vector<X509Ptr> out;
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                  &BIO_free);
    if (!bio) return out;
    while (true) {
        X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
        if (certificate == nullptr) break;
        out.emplace_back(certificate);
    }
    ERR_clear_error();  // the end of the text reads as an error
    return out;
}

bool usable_as_server_anchor(X509* certificate) {
    if (X509_cmp_current_time(X509_get0_notBefore(certificate)) >= 0) return false;
    if (X509_cmp_current_time(X509_get0_notAfter(certificate)) <= 0) return false;
    const auto flags = X509_get_extension_flags(certificate);
    if ((flags & EXFLAG_XKUSAGE) == 0) return true;
    return (X509_get_extended_key_usage(certificate) & XKU_SSL_SERVER) != 0;
}

std::vector<X509Ptr> SystemCertificateStore::trust_anchors() const {
    std::vector<X509Ptr> out;
    const auto& env = runtime::current_env();
    const auto file = env.get("SSL_CERT_FILE");
    const auto dirs = env.get("SSL_CERT_DIR");
    if (file || dirs) {
        if (file) {
            for (auto& certificate : read_pem_certificates(read_text(*file))) out.push_back(std::move(certificate));
        }
        if (dirs) {
            for (const auto& dir : split_semicolons(*dirs)) append_folder(dir, out, false);
        }
        return out;
    }
    append_folder(kSystemCaFolder, out, true);
    return out;
}

const CertificateStore& default_certificate_store() {
    static const SystemCertificateStore store;
    return store;
}

FixedCertificateStore::FixedCertificateStore(std::vector<X509Ptr> anchors) : anchors_(std::move(anchors)) {}

std::vector<X509Ptr> FixedCertificateStore::trust_anchors() const {
    std::vector<X509Ptr> copies;
    copies.reserve(anchors_.size());
    for (const auto& anchor : anchors_) copies.emplace_back(X509_dup(anchor.get()));
    return copies;
}

}  // namespace vyn::sip
