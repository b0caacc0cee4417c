#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/peer_process.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_pki.hpp"

namespace vyn::test {

struct OpensslServerOptions {
    // Certificates to serve; a fresh test PKI in its folder when absent.
    std::optional<TlsFiles> tls_files{};
    // "-www": answers any request with an HTTP 200 status page; "-rev": sends every line
    // back reversed; "" : raw (prints what it receives to its log).
    std::string mode = "-www";
    std::vector<std::string> extra_args{};  // e.g. {"-tls1_2"}, {"-Verify", "1"}
};

// `openssl s_server` on 127.0.0.1:`port()` with a server certificate of the test CA.
class OpensslServer {
  public:
    static std::expected<OpensslServer, std::string> start(OpensslServerOptions options = {});

    std::uint16_t port() const { return port_; }
    const std::filesystem::path& ca_file() const { return tls_files_.ca_cert; }
    const TlsFiles& tls_files() const { return tls_files_; }
    PeerProcess& process() { return process_; }

  private:
    OpensslServer(TempDir dir, PeerProcess process, TlsFiles files, std::uint16_t port)
        : dir_(std::move(dir)),
          process_(std::move(process)),
          tls_files_(std::move(files)),
          port_(port) {}

    TempDir dir_;
    PeerProcess process_;
    TlsFiles tls_files_;
    std::uint16_t port_ = 0;
};

}  // namespace vyn::test
