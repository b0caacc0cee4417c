#include "tests/sip_ua/support/tcp_forwarder.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>

namespace vyn::test {

namespace {

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

TcpForwarder::TcpForwarder(std::uint16_t target_port) : target_port_(target_port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    auto address = loopback(0);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 8);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] {
        while (!stopping_) {
            pollfd ready{listener_, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0) continue;
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) continue;
            const int upstream = ::socket(AF_INET, SOCK_STREAM, 0);
            auto target = loopback(target_port_);
            if (::connect(upstream, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
                ::close(client);
                ::close(upstream);
                continue;
            }
            ++accepted_;
            std::lock_guard lock(mutex_);
            sockets_.push_back(client);
            sockets_.push_back(upstream);
            threads_.emplace_back([this, client, upstream] { relay(client, upstream); });
            threads_.emplace_back([this, client, upstream] { relay(upstream, client); });
        }
    });
}

void TcpForwarder::relay(int from, int to) {
    std::array<char, 16384> buffer{};
    while (true) {
        const auto n = ::recv(from, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        if (::send(to, buffer.data(), static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
    }
    ::shutdown(to, SHUT_RDWR);
    ::shutdown(from, SHUT_RDWR);
}

void TcpForwarder::drop_all() {
    std::lock_guard lock(mutex_);
    for (int socket : sockets_) ::shutdown(socket, SHUT_RDWR);
}

TcpForwarder::~TcpForwarder() {
    // The acceptor stops first: a connection it takes after the cut would otherwise keep
    // its relay threads in recv for good, and the joins below would never return.
    stopping_ = true;
    acceptor_.join();
    drop_all();
    for (auto& thread : threads_) thread.join();
    std::lock_guard lock(mutex_);
    for (int socket : sockets_) ::close(socket);
    ::close(listener_);
}

}  // namespace vyn::test
