#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/peer_process.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_pki.hpp"

namespace vyn::test {

struct NginxOptions {
    // Certificates to serve over https; a fresh test PKI in its folder when absent.
    std::optional<TlsFiles> tls_files{};
    // Lines added inside the server block (locations, limit_rate, max_ranges, ...).
    std::string server_config{};
};

// One line of the access log: the request line, its Range header, the status and the
// client id header ("-" where a header was absent).
struct NginxRequest {
    std::string request{};  // "GET /path HTTP/1.1"
    std::string range{};
    int status = 0;
    std::string client_id{};  // the first of repeated lines
    int client_id_lines = 0;  // how many lines of the request named it
};

// nginx serving `root()` over https on 127.0.0.1:`port()` with a certificate of the test
// CA, logging every request for `requests()`.
class Nginx {
  public:
    static std::expected<Nginx, std::string> start(NginxOptions options = {});

    std::uint16_t port() const { return port_; }
    std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }
    // The folder served at "/" (readable by nginx's workers).
    std::filesystem::path root() const { return dir_.path() / "www"; }
    const TlsFiles& tls_files() const { return tls_files_; }
    // Every request logged so far, oldest first (nginx logs a request when it ends).
    std::vector<NginxRequest> requests() const;
    std::string access_log() const;
    PeerProcess& process() { return process_; }

  private:
    Nginx(TempDir dir, PeerProcess process, TlsFiles files, std::uint16_t port)
        : dir_(std::move(dir)), process_(std::move(process)), tls_files_(std::move(files)), port_(port) {}

    TempDir dir_;
    PeerProcess process_;
    TlsFiles tls_files_;
    std::uint16_t port_ = 0;
};

}  // namespace vyn::test
