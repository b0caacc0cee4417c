#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace vyn::test {

// A throw-away certificate authority and one server certificate it signed, as PEM files.
// The server certificate names 127.0.0.1 (IP SAN) and localhost (DNS SAN), so clients
// that verify the address accept it; it is valid from one hour ago for two days.
struct TlsFiles {
    std::filesystem::path ca_cert{};
    std::filesystem::path server_cert{};
    std::filesystem::path server_key{};  // unencrypted
};

// Makes a fresh CA (P-256) and server certificate into `dir` (ca.pem, server.pem,
// server.key). Each call makes an unrelated CA, so two calls give a "wrong CA" for
// negative tests.
std::expected<TlsFiles, std::string> make_test_pki(const std::filesystem::path& dir);

// The peers' certificate set-up: the files a test passed in, else a fresh test PKI in
// the peer's own folder `dir`.
std::expected<TlsFiles, std::string> given_or_fresh_pki(const std::optional<TlsFiles>& given,
                                                        const std::filesystem::path& dir);

}  // namespace vyn::test
