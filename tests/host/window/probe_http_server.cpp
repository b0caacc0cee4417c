#include "tests/host/window/probe_http_server.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

namespace vyn::test {

ProbeHttpServer::ProbeHttpServer(std::string page) : page_(std::move(page)), listener_(SOCK_STREAM) {
    auto address = loopback_address(0);
    ::bind(listener_.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_.fd(), 16);
    socklen_t len = sizeof address;
    ::getsockname(listener_.fd(), reinterpret_cast<sockaddr*>(&address), &len);
    port_ = ntohs(address.sin_port);
    thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
}

ProbeHttpServer::~ProbeHttpServer() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
}

std::vector<std::string> ProbeHttpServer::paths() const {
    std::lock_guard lock(mutex_);
    return paths_;
}

void ProbeHttpServer::serve(std::stop_token stop) {
    while (!stop.stop_requested()) {
        pollfd p{listener_.fd(), POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        OwnedFd peer(::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
        if (peer.get() < 0) continue;
        std::string request;
        char buf[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            pollfd r{peer.get(), POLLIN, 0};
            if (::poll(&r, 1, 1000) <= 0) break;
            const auto n = ::recv(peer.get(), buf, sizeof buf, 0);
            if (n <= 0) break;
            request.append(buf, static_cast<std::size_t>(n));
        }
        const auto first_space = request.find(' ');
        const auto second_space = request.find(' ', first_space + 1);
        if (first_space == std::string::npos || second_space == std::string::npos) continue;
        const std::string path = request.substr(first_space + 1, second_space - first_space - 1);
        {
            std::lock_guard lock(mutex_);
            paths_.push_back(path);
        }
        const bool page = path == "/";
        const std::string body = page ? page_ : std::string{};
        const std::string response =
            fmt::format("HTTP/1.1 {}\r\nContent-Type: text/html\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                        page ? "200 OK" : "204 No Content", body.size(), body);
        (void)::send(peer.get(), response.data(), response.size(), MSG_NOSIGNAL);
    }
}

}  // namespace vyn::test
