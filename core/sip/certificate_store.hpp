#pragma once

#include <openssl/x509.h>

#include <memory>
#include <string_view>
#include <vector>

namespace vyn::sip {

struct X509Deleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

// Where the TLS client finds the certificates it trusts. Each certificate given
// becomes a trust anchor of its own.
class CertificateStore {
public:
    virtual ~CertificateStore() = default;
    // Read anew for every connection; errors while reading leave certificates out.
    virtual std::vector<X509Ptr> trust_anchors() const = 0;
};

// The machine's trust: with SSL_CERT_FILE (a PEM bundle) or SSL_CERT_DIR (folders of
// PEM files separated by ";") set, exactly those; otherwise the system CA folder,
// keeping only certificates valid now whose extended key usage is absent or allows
// server authentication.
class SystemCertificateStore final : public CertificateStore {
public:
    std::vector<X509Ptr> trust_anchors() const override;
};

// The store transport_connect uses unless told otherwise (a SystemCertificateStore).
const CertificateStore& default_certificate_store();

// A fixed list, for tests.
class FixedCertificateStore final : public CertificateStore {
public:
    explicit FixedCertificateStore(std::vector<X509Ptr> anchors);
    std::vector<X509Ptr> trust_anchors() const override;

private:
    std::vector<X509Ptr> anchors_;
};

// Every certificate of a PEM text; unreadable ones are skipped.
std::vector<X509Ptr> read_pem_certificates(std::string_view pem);

// Valid at this moment, and usable for server authentication.
bool usable_as_server_anchor(X509* certificate);

}  // namespace vyn::sip
