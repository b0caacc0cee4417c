#include "tests/support/tinyproxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "tests/support/free_port.hpp"
#include "tests/support/owned_fd.hpp"

namespace vyn::test {
namespace {

bool accepts(std::uint16_t port) {
    OwnedFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return fd.get() >= 0 && ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace

std::expected<Tinyproxy, std::string> Tinyproxy::start() {
    auto dir = TempDir::make("tinyproxy");
    if (!dir) return std::unexpected(dir.error());
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto port = free_port();
        if (!port) return std::unexpected(port.error());
        auto config = dir->write_file("tinyproxy.conf", "Port " + std::to_string(*port) +
                                                            "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 30\n"
                                                            "MaxClients 20\nLogLevel Info\nDisableViaHeader No\n");
        if (!config) return std::unexpected(config.error());
        auto process = PeerProcess::spawn({.name = "tinyproxy",
                                           .argv = {"tinyproxy", "-d", "-c", config->string()},
                                           .work_dir = dir->path(),
                                           .log_file = dir->file("tinyproxy.log")});
        if (!process) return std::unexpected(process.error());
        auto ready = process->wait_until([&] { return accepts(*port); }, 10s, "to accept connections");
        if (ready) return Tinyproxy(std::move(*dir), std::move(*process), *port);
        if (attempt == 2) return std::unexpected(ready.error());
    }
    return std::unexpected(std::string("tinyproxy did not start"));
}

}  // namespace vyn::test
