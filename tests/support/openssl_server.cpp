#include "tests/support/openssl_server.hpp"

#include "tests/support/free_port.hpp"

namespace vyn::test {

std::expected<OpensslServer, std::string> OpensslServer::start(OpensslServerOptions options) {
    auto dir = TempDir::make("s_server");
    if (!dir) return std::unexpected(dir.error());
    auto made = given_or_fresh_pki(options.tls_files, dir->path());
    if (!made) return std::unexpected(made.error());
    TlsFiles files = std::move(*made);
    std::string last_failure;
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto port = free_port();
        if (!port) return std::unexpected(port.error());
        std::vector<std::string> argv = {"openssl", "s_server",
                                         "-accept", "127.0.0.1:" + std::to_string(*port),
                                         "-cert",   files.server_cert.string(),
                                         "-key",    files.server_key.string(),
                                         "-CAfile", files.ca_cert.string()};
        if (!options.mode.empty()) argv.push_back(options.mode);
        argv.insert(argv.end(), options.extra_args.begin(), options.extra_args.end());
        auto process = PeerProcess::spawn(PeerCommand{
            .name = "openssl s_server",
            .argv = std::move(argv),
            .work_dir = dir->path(),
            .log_file = dir->file("s_server.log"),
            .env = {},
        });
        if (!process) return std::unexpected(process.error());
        // It prints ACCEPT once its socket listens.
        auto ready = process->wait_for_log("ACCEPT", 10000ms);
        if (ready)
            return OpensslServer(std::move(*dir), std::move(*process), std::move(files), *port);
        last_failure = ready.error();
        process->stop();
        if (process->log().find("in use") == std::string::npos) break;
    }
    return std::unexpected(last_failure);
}

}  // namespace vyn::test
