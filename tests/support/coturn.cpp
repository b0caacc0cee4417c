/*
 * Runs a turnserver on loopback and hands it back only once it answers. Coturn::start checks the
 * options, makes a temp folder, picks free ports, puts the whole setup on the command line and
 * spawns the process, then probes UDP with a STUN request and TCP with a connect. A picked port
 * can be taken before turnserver binds it, so a failed start whose log says "in use" is tried
 * again with new ports. Folder, process and options move into the returned object only on success,
 * so every round can still use them.
 */
#include "tests/support/coturn.hpp"

#include <array>
#include <random>

#include "tests/support/free_port.hpp"
#include "tests/support/loopback_client.hpp"

namespace vyn::test {
namespace {

// A colon would shift the split in "--user=name:password": user "a:b" with password "c" would read
// "a:b:c". Empty text, spaces and line breaks are refused as well.
bool safe_in_coturn_config(std::string_view text) {
    return !text.empty() && text.find_first_of(": \n\r") == std::string_view::npos;
}

// True when coturn answers a STUN Binding request with a Binding success response.
bool answers_binding(std::uint16_t port) {
    // A STUN header is 20 bytes: type, length (left at 0), the fixed magic cookie at offset 4 and
    // a random 12-byte transaction id at offset 8.
    std::string request(20, '\0');
    request[1] = 0x01;  // Binding request, no attributes
    const std::array<unsigned char, 4> cookie{0x21, 0x12, 0xA4, 0x42};
    for (std::size_t i = 0; i < cookie.size(); ++i) request[4 + i] = static_cast<char>(cookie[i]);
    std::random_device random;
    for (std::size_t i = 8; i < 20; ++i) request[i] = static_cast<char>(random() & 0xff);
    auto reply = udp_exchange(port, request, 200ms);
    // 0x0101 is the type of a Binding success response, and the echoed transaction id ties the
    // reply to this very request.
    return reply && reply->size() >= 20 && (*reply)[0] == 0x01 && (*reply)[1] == 0x01 &&
           reply->compare(8, 12, request, 8, 12) == 0;
}

}  // namespace

std::expected<Coturn, std::string> Coturn::start(CoturnOptions options) {
    if (!safe_in_coturn_config(options.realm))
        return std::unexpected("coturn: unusable realm " + options.realm);
    for (const auto& user : options.users) {
        if (!safe_in_coturn_config(user.user) || !safe_in_coturn_config(user.password)) {
            return std::unexpected("coturn: unusable credential for " + user.user);
        }
    }
    if (options.relay_ports < 2) return std::unexpected("coturn: relay_ports must be at least 2");
    auto dir = TempDir::make("coturn");
    if (!dir) return std::unexpected(dir.error());

    std::string last_failure;
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto port = free_port();
        if (!port) return std::unexpected(port.error());
        auto relay = free_port(options.relay_ports);
        if (!relay) return std::unexpected(relay.error());
        const auto min_relay = *relay;
        // Both ends are inclusive: 16 ports from 40000 on give 40000 to 40015.
        const auto max_relay = static_cast<std::uint16_t>(*relay + options.relay_ports - 1);

        // Built anew in each round, because the ports change and the spawn takes the vector over.
        std::vector<std::string> argv = {"turnserver",
                                         "-n",  // no configuration file: everything is on this line
                                         "--listening-ip=127.0.0.1",
                                         "--relay-ip=127.0.0.1",
                                         "--listening-port=" + std::to_string(*port),
                                         "--min-port=" + std::to_string(min_relay),
                                         "--max-port=" + std::to_string(max_relay),
                                         "--lt-cred-mech",
                                         "--realm=" + options.realm,
                                         "--no-cli",
                                         "--no-tls",
                                         "--no-dtls",
                                         "--no-rfc5780",
                                         "--allow-loopback-peers",
                                         "--relay-threads=1",
                                         "--log-file=stdout",
                                         "--simple-log",
                                         "--pidfile=" + dir->file("turnserver.pid").string(),
                                         "--userdb=" + dir->file("turndb").string()};
        for (const auto& user : options.users)
            argv.push_back("--user=" + user.user + ":" + user.password);

        auto process = PeerProcess::spawn(PeerCommand{
            .name = "coturn",
            .argv = std::move(argv),
            .work_dir = dir->path(),
            .log_file = dir->file("turnserver.log"),
            .env = {},
        });
        if (!process) return std::unexpected(process.error());
        auto ready = process->wait_until([&] { return answers_binding(*port); }, 10000ms,
                                         "answering a STUN Binding request over UDP");
        if (ready) {
            ready =
                process->wait_until([&] { return tcp_accepts(*port); }, 5000ms, "accepting TCP");
        }
        if (ready) {
            return Coturn(std::move(*dir), std::move(*process), std::move(options), *port,
                          min_relay, max_relay);
        }
        last_failure = ready.error();
        process->stop();
        // Only a port clash is worth another round; after any other failure the loop ends and its
        // error is returned.
        if (process->log().find("in use") == std::string::npos) break;
    }
    return std::unexpected(last_failure);
}

}  // namespace vyn::test
