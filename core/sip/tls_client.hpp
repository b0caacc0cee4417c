#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/stream.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "core/sip/certificate_store.hpp"
#include "core/sip/transport_error.hpp"

namespace vyn::sip {

inline constexpr std::chrono::seconds kTlsHandshakeLimit{10};

// TLS 1.3 and 1.2 only, a fixed list of AEAD suites and key-exchange groups, peer
// verification against `store`, no client certificate, no ALPN, and nothing that
// lets a later connection resume this one. Built anew for every connection.
std::expected<std::shared_ptr<asio::ssl::context>, TransportError> build_tls_client_config(
    const CertificateStore& store);

// A server name is a DNS name or an IP address; the text is why it is neither.
struct ServerName {
    std::string text;
    bool is_ip = false;
};
std::expected<ServerName, std::string> parse_server_name(std::string_view text);

using TlsStream = asio::ssl::stream<asio::ip::tcp::socket>;

// Runs the client handshake on a connected socket, bounded by kTlsHandshakeLimit on
// the injectable clock. Failures are "TLS handshake with {} failed: {}" (I/O) and the
// time-out variant; the socket is closed on every failure.
asio::awaitable<std::expected<std::unique_ptr<TlsStream>, TransportError>> tls_connect(
    std::string_view server_name, asio::ip::tcp::socket socket, std::shared_ptr<asio::ssl::context> config);

}  // namespace vyn::sip
