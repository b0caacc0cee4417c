#include "tests/support/loopback_client.hpp"

#include "tests/support/loopback_socket.hpp"
#include "tests/support/os_error.hpp"
#include "tests/support/temp_dir.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <sstream>

namespace vyn::test {
namespace {

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for `events` on `fd` until the deadline; false on timeout.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    pollfd entry{fd, events, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, remaining_ms(deadline));
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return false;
    }
}

std::expected<void, std::string> connect_tcp(const PosixSocket& socket, std::uint16_t port) {
    if (socket.fd() < 0) return std::unexpected(os_error("socket"));
    const auto address = loopback_address(port);
    if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return std::unexpected(os_error("connect to 127.0.0.1:" + std::to_string(port)));
    }
    return {};
}

void set_receive_timeout(int fd, Clock::time_point deadline) {
    const int ms = std::max(remaining_ms(deadline), 1);
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

std::string openssl_errors() {
    std::string text;
    while (const unsigned long code = ::ERR_get_error()) {
        std::array<char, 256> buffer{};
        ::ERR_error_string_n(code, buffer.data(), buffer.size());
        if (!text.empty()) text += "; ";
        text += buffer.data();
    }
    return text.empty() ? "no OpenSSL error queued" : text;
}

}  // namespace

std::expected<std::string, std::string> udp_exchange(std::uint16_t port, std::string_view datagram,
                                                     std::chrono::milliseconds timeout) {
    PosixSocket socket(SOCK_DGRAM);
    if (socket.fd() < 0) return std::unexpected(os_error("socket"));
    const auto local = loopback_address(0);
    if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        return std::unexpected(os_error("bind"));
    }
    const auto peer = loopback_address(port);
    if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        return std::unexpected(os_error("connect"));
    }
    if (::send(socket.fd(), datagram.data(), datagram.size(), 0) < 0) {
        return std::unexpected(os_error("send to 127.0.0.1:" + std::to_string(port)));
    }
    const auto deadline = Clock::now() + timeout;
    if (!wait_for(socket.fd(), POLLIN, deadline)) {
        return std::unexpected("no reply from 127.0.0.1:" + std::to_string(port) + " within " +
                               std::to_string(timeout.count()) + " ms");
    }
    std::string reply(65536, '\0');
    const auto received = ::recv(socket.fd(), reply.data(), reply.size(), 0);
    if (received < 0)
        return std::unexpected(os_error("recv from 127.0.0.1:" + std::to_string(port)));
    reply.resize(static_cast<std::size_t>(received));
    return reply;
}

bool tcp_accepts(std::uint16_t port) {
    PosixSocket socket(SOCK_STREAM);
    return connect_tcp(socket, port).has_value();
}

bool tcp_accepts(const std::string& address, std::uint16_t port) {
    PosixSocket socket(SOCK_STREAM);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (socket.fd() < 0 || ::inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) return false;
    return ::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
}

// Read from the kernel's socket table rather than by binding the port: a peer starting
// meanwhile would find its port held by the look itself and give up.
bool udp_port_taken(std::uint16_t port) {
    // One line a socket: "sl local_address ...", the address as the hex of its
    // network-order bytes read as a host integer, then ':' and the port in hex.
    std::istringstream table(read_text_file("/proc/net/udp"));
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot;
        std::string local;
        if (!(fields >> slot >> local)) continue;
        const auto colon = local.find(':');
        if (colon == std::string::npos) continue;
        std::uint32_t address = 0;
        unsigned bound_port = 0;
        const char* text = local.data();
        if (std::from_chars(text, text + colon, address, 16).ec != std::errc{} ||
            std::from_chars(text + colon + 1, text + local.size(), bound_port, 16).ec !=
                std::errc{})
            continue;
        if (bound_port == port &&
            (address == htonl(INADDR_LOOPBACK) || address == htonl(INADDR_ANY)))
            return true;
    }
    return false;
}

std::expected<std::string, std::string> tcp_exchange(std::uint16_t port, std::string_view request,
                                                     std::string_view until,
                                                     std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    PosixSocket socket(SOCK_STREAM);
    if (auto connected = connect_tcp(socket, port); !connected)
        return std::unexpected(connected.error());
    set_receive_timeout(socket.fd(), deadline);
    if (::send(socket.fd(), request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        return std::unexpected(os_error("send"));
    }
    std::string reply;
    std::array<char, 4096> buffer{};
    while (until.empty() || reply.find(until) == std::string::npos) {
        if (!wait_for(socket.fd(), POLLIN, deadline)) {
            return std::unexpected("reply from 127.0.0.1:" + std::to_string(port) +
                                   " incomplete after " + std::to_string(timeout.count()) +
                                   " ms: \"" + reply + "\"");
        }
        const auto received = ::recv(socket.fd(), buffer.data(), buffer.size(), 0);
        if (received < 0) return std::unexpected(os_error("recv"));
        if (received == 0) break;
        reply.append(buffer.data(), static_cast<std::size_t>(received));
    }
    return reply;
}

std::expected<TlsExchange, std::string> tls_exchange(std::uint16_t port,
                                                     const std::filesystem::path& ca_file,
                                                     std::string_view request,
                                                     std::string_view until,
                                                     std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::unique_ptr<SSL_CTX, decltype(&::SSL_CTX_free)> context(::SSL_CTX_new(TLS_client_method()),
                                                                &::SSL_CTX_free);
    if (!context) return std::unexpected("SSL_CTX_new: " + openssl_errors());
    ::SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    if (::SSL_CTX_load_verify_locations(context.get(), ca_file.c_str(), nullptr) != 1) {
        return std::unexpected("cannot load CA " + ca_file.string() + ": " + openssl_errors());
    }
    PosixSocket socket(SOCK_STREAM);
    if (auto connected = connect_tcp(socket, port); !connected)
        return std::unexpected(connected.error());
    set_receive_timeout(socket.fd(), deadline);

    std::unique_ptr<SSL, decltype(&::SSL_free)> ssl(::SSL_new(context.get()), &::SSL_free);
    if (!ssl) return std::unexpected("SSL_new: " + openssl_errors());
    ::SSL_set_fd(ssl.get(), socket.fd());
    ::X509_VERIFY_PARAM_set1_ip_asc(::SSL_get0_param(ssl.get()), "127.0.0.1");
    if (::SSL_connect(ssl.get()) != 1) {
        const long verdict = ::SSL_get_verify_result(ssl.get());
        std::string text = "TLS handshake with 127.0.0.1:" + std::to_string(port) + " failed: ";
        if (verdict != X509_V_OK)
            text += ::X509_verify_cert_error_string(verdict);
        else
            text += openssl_errors();
        return std::unexpected(text);
    }
    TlsExchange result;
    result.protocol = ::SSL_get_version(ssl.get());
    if (X509* certificate = ::SSL_get0_peer_certificate(ssl.get())) {
        std::array<char, 512> subject{};
        ::X509_NAME_oneline(::X509_get_subject_name(certificate), subject.data(), subject.size());
        result.peer_subject = subject.data();
    }
    if (request.empty()) {
        ::SSL_shutdown(ssl.get());
        return result;
    }
    if (::SSL_write(ssl.get(), request.data(), static_cast<int>(request.size())) <= 0) {
        return std::unexpected("TLS write failed: " + openssl_errors());
    }
    std::array<char, 4096> buffer{};
    while (until.empty() || result.reply.find(until) == std::string::npos) {
        const int received = ::SSL_read(ssl.get(), buffer.data(), static_cast<int>(buffer.size()));
        if (received <= 0) {
            const int error = ::SSL_get_error(ssl.get(), received);
            if (error == SSL_ERROR_ZERO_RETURN || until.empty()) break;
            if (Clock::now() >= deadline || error == SSL_ERROR_SYSCALL) {
                if (result.reply.empty() || !until.empty()) {
                    return std::unexpected("TLS reply from 127.0.0.1:" + std::to_string(port) +
                                           " incomplete: \"" + result.reply + "\"");
                }
                break;
            }
            continue;
        }
        result.reply.append(buffer.data(), static_cast<std::size_t>(received));
    }
    ::SSL_shutdown(ssl.get());
    return result;
}

}  // namespace vyn::test
