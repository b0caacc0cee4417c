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

struct SipCredential {
    std::string user{};
    std::string password{};
};

struct KamailioOptions {
    // The domain it serves; also the digest realm. Requests for other domains get 404.
    std::string domain = "127.0.0.1";
    // The static credential table (held in the generated routing script, no database).
    std::vector<SipCredential> users = {{"alice", "alice-secret"}, {"bob", "bob-secret"}};
    // Also listen for SIP over TLS. Uses `tls_files`, or a test PKI made in its folder.
    bool tls = true;
    std::optional<TlsFiles> tls_files{};
    // Registrar only (false): everything but REGISTER and OPTIONS gets 404.
    // Proxy (true): requests to a registered user go to its contacts (stateful, record-routed);
    // in-dialog requests pass only when they carry the route set (else 404 "Not here").
    bool proxy = false;
    // With `proxy`: record-route dialog-creating requests (false: a proxy that stays out of
    // the dialogs it sets up, so in-dialog requests go wherever the ends' route sets say).
    bool record_route = true;
    // With `proxy`: challenge dialog-creating requests with 407 until they carry the
    // credentials of a user in the table.
    bool authenticate_requests = false;
    // Challenges carry qop="auth" (true) or no qop (false).
    bool digest_qop = true;
    int max_expires = 3600;
    // Shorter requested expiries are raised to this, or refused with 423 Interval Too Brief
    // when `refuse_brief_expires`.
    int min_expires = 1;
    bool refuse_brief_expires = false;
    int log_level = 2;  // kamailio's debug= (3 logs every request line)
};

// kamailio as a registrar (digest authentication from a static table, location in memory)
// and optionally a proxy, listening on 127.0.0.1: UDP and TCP on `sip_port()`, TLS on
// `tls_port()`. Runs in the foreground with its runtime files and a ctl socket in its own
// temp folder.
class Kamailio {
  public:
    static std::expected<Kamailio, std::string> start(KamailioOptions options = {});
    // kamailio with the run stack's own configuration (scripts/run-kamailio.cfg, as
    // scripts/run starts it) on `address`:`sip_port`, UDP and TCP: a registrar without
    // authentication and a record-routing proxy. 5060 needs a private network, and so
    // does an address other than 127.0.0.1.
    static std::expected<Kamailio, std::string> start_run_stack(std::uint16_t sip_port,
                                                                const std::string& address = "127.0.0.1");

    std::uint16_t sip_port() const { return sip_port_; }  // UDP and TCP
    std::uint16_t tls_port() const { return tls_port_; }  // 0 without TLS
    const std::string& domain() const { return options_.domain; }
    // The CA that signed the server certificate (empty path without TLS).
    const std::filesystem::path& ca_file() const { return tls_files_.ca_cert; }
    const TlsFiles& tls_files() const { return tls_files_; }

    // Runs `kamcmd` against this instance's ctl socket; its output.
    std::expected<std::string, std::string> kamcmd(const std::vector<std::string>& args) const;
    // The location table (`kamcmd ul.dump`).
    std::expected<std::string, std::string> ul_dump() const { return kamcmd({"ul.dump"}); }

    PeerProcess& process() { return process_; }
    const PeerProcess& process() const { return process_; }
    const TempDir& dir() const { return dir_; }

  private:
    Kamailio(TempDir dir, PeerProcess process, KamailioOptions options, TlsFiles tls_files,
             std::uint16_t sip_port, std::uint16_t tls_port)
        : dir_(std::move(dir)),
          process_(std::move(process)),
          options_(std::move(options)),
          tls_files_(std::move(tls_files)),
          sip_port_(sip_port),
          tls_port_(tls_port) {}

    TempDir dir_;  // outlives the process: declared first, destroyed last
    PeerProcess process_;
    KamailioOptions options_;
    TlsFiles tls_files_;
    std::uint16_t sip_port_ = 0;
    std::uint16_t tls_port_ = 0;
};

}  // namespace vyn::test
