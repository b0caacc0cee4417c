#include "tests/support/test_pki.hpp"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <array>
#include <cstdio>
#include <memory>

namespace vyn::test {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&::EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&::X509_free)>;

std::string openssl_failure(std::string_view what) {
    std::string text = "test PKI: " + std::string(what);
    if (const unsigned long code = ::ERR_get_error()) {
        std::array<char, 256> buffer{};
        ::ERR_error_string_n(code, buffer.data(), buffer.size());
        text += ": ";
        text += buffer.data();
    }
    ::ERR_clear_error();
    return text;
}

bool add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = ::X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (extension == nullptr) return false;
    const bool added = ::X509_add_ext(certificate, extension, -1) == 1;
    ::X509_EXTENSION_free(extension);
    return added;
}

std::expected<Certificate, std::string> make_certificate(EVP_PKEY* key, const char* common_name,
                                                         X509* issuer, EVP_PKEY* issuer_key,
                                                         bool authority) {
    Certificate certificate(::X509_new(), &::X509_free);
    if (!certificate) return std::unexpected(openssl_failure("X509_new"));
    ::X509_set_version(certificate.get(), 2);
    std::array<unsigned char, 16> serial{};
    ::RAND_bytes(serial.data(), serial.size());
    serial[0] &= 0x7f;
    std::unique_ptr<BIGNUM, decltype(&::BN_free)> number(
        ::BN_bin2bn(serial.data(), serial.size(), nullptr), &::BN_free);
    ::BN_to_ASN1_INTEGER(number.get(), ::X509_get_serialNumber(certificate.get()));
    ::X509_gmtime_adj(::X509_getm_notBefore(certificate.get()), -3600);
    ::X509_gmtime_adj(::X509_getm_notAfter(certificate.get()), 2 * 24 * 3600);
    ::X509_set_pubkey(certificate.get(), key);
    X509_NAME* name = ::X509_get_subject_name(certificate.get());
    ::X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>("vyn test"), -1, -1, 0);
    ::X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    X509* signer = issuer ? issuer : certificate.get();
    ::X509_set_issuer_name(certificate.get(), ::X509_get_subject_name(signer));
    bool ok =
        add_extension(certificate.get(), signer, NID_subject_key_identifier, "hash") &&
        add_extension(certificate.get(), signer, NID_authority_key_identifier, "keyid:always");
    if (authority) {
        ok =
            ok &&
            add_extension(certificate.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
            add_extension(certificate.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        ok = ok &&
             add_extension(certificate.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
             add_extension(certificate.get(), signer, NID_key_usage,
                           "critical,digitalSignature,keyEncipherment") &&
             add_extension(certificate.get(), signer, NID_ext_key_usage, "serverAuth,clientAuth") &&
             add_extension(certificate.get(), signer, NID_subject_alt_name,
                           "IP:127.0.0.1,DNS:localhost");
    }
    if (!ok) return std::unexpected(openssl_failure("certificate extensions"));
    if (::X509_sign(certificate.get(), issuer_key, ::EVP_sha256()) <= 0) {
        return std::unexpected(openssl_failure("X509_sign"));
    }
    return certificate;
}

template <typename Write>
std::expected<void, std::string> write_pem(const std::filesystem::path& file, Write write) {
    std::unique_ptr<FILE, decltype(&::fclose)> out(::fopen(file.c_str(), "w"), &::fclose);
    if (!out || !write(out.get()))
        return std::unexpected(openssl_failure("cannot write " + file.string()));
    return {};
}

}  // namespace

std::expected<TlsFiles, std::string> make_test_pki(const std::filesystem::path& dir) {
    Key ca_key(::EVP_EC_gen("P-256"), &::EVP_PKEY_free);
    Key server_key(::EVP_EC_gen("P-256"), &::EVP_PKEY_free);
    if (!ca_key || !server_key) return std::unexpected(openssl_failure("key generation"));
    auto ca = make_certificate(ca_key.get(), "vyn test CA", nullptr, ca_key.get(), true);
    if (!ca) return std::unexpected(ca.error());
    auto server = make_certificate(server_key.get(), "127.0.0.1", ca->get(), ca_key.get(), false);
    if (!server) return std::unexpected(server.error());

    TlsFiles files{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
    if (auto written =
            write_pem(files.ca_cert, [&](FILE* f) { return ::PEM_write_X509(f, ca->get()) == 1; });
        !written) {
        return std::unexpected(written.error());
    }
    if (auto written = write_pem(files.server_cert,
                                 [&](FILE* f) { return ::PEM_write_X509(f, server->get()) == 1; });
        !written) {
        return std::unexpected(written.error());
    }
    if (auto written = write_pem(files.server_key,
                                 [&](FILE* f) {
                                     return ::PEM_write_PrivateKey(f, server_key.get(), nullptr,
                                                                   nullptr, 0, nullptr,
                                                                   nullptr) == 1;
                                 });
        !written) {
        return std::unexpected(written.error());
    }
    return files;
}

std::expected<TlsFiles, std::string> given_or_fresh_pki(const std::optional<TlsFiles>& given,
                                                        const std::filesystem::path& dir) {
    if (given) return *given;
    return make_test_pki(dir);
}

}  // namespace vyn::test
