#include "core/sip/tls_client.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/address.hpp>
#include <asio/ssl/error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "core/runtime/clock.hpp"

namespace vyn::sip {
namespace {

using namespace asio::experimental::awaitable_operators;

constexpr const char* kTls13Suites = "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";
constexpr const char* kTls12Suites =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305";
constexpr const char* kGroups = "X25519:P-256:P-384";

std::string openssl_error_text() {
    const auto code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "unknown TLS error";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

bool valid_dns_name(std::string_view name) {
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    if (name.empty() || name.size() > 253) return false;
    while (true) {
        const auto dot = name.find('.');
        const auto label = name.substr(0, dot);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (const char c : label) {
            const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '_';
            if (!ok) return false;
        }
        if (dot == std::string_view::npos) return true;
        name.remove_prefix(dot + 1);
    }
}

TransportError handshake_failure(std::string_view server_name, std::string_view reason) {
    return TransportError::io(fmt::format("TLS handshake with {} failed: {}", server_name, reason));
}

}  // namespace

std::expected<ServerName, std::string> parse_server_name(std::string_view text) {
    asio::error_code error;
    asio::ip::make_address(std::string(text), error);
    if (!error) return ServerName{std::string(text), true};
    if (valid_dns_name(text)) return ServerName{std::string(text), false};
    return std::unexpected(std::string("invalid dns name"));
}

std::expected<std::shared_ptr<asio::ssl::context>, TransportError> build_tls_client_config(
    const CertificateStore& store) {
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    SSL_CTX* native = context->native_handle();
    const bool configured = SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) == 1 &&
                            SSL_CTX_set_max_proto_version(native, TLS1_3_VERSION) == 1 &&
                            SSL_CTX_set_ciphersuites(native, kTls13Suites) == 1 &&
                            SSL_CTX_set_cipher_list(native, kTls12Suites) == 1 &&
                            SSL_CTX_set1_groups_list(native, kGroups) == 1;
    if (!configured) return std::unexpected(TransportError::io(fmt::format("tls versions: {}", openssl_error_text())));

    // No tickets, no session cache: every connection makes a full handshake.
    SSL_CTX_set_options(native, SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
    SSL_CTX_set_session_cache_mode(native, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_verify(native, SSL_VERIFY_PEER, nullptr);

    X509_STORE* trust = SSL_CTX_get_cert_store(native);
    // Each certificate counts as an anchor on its own, whether or not it is self-signed.
    X509_STORE_set_flags(trust, X509_V_FLAG_PARTIAL_CHAIN);
    for (const auto& anchor : store.trust_anchors()) {
        if (X509_STORE_add_cert(trust, anchor.get()) != 1) ERR_clear_error();  // duplicates are skipped
    }
    return context;
}

asio::awaitable<std::expected<std::unique_ptr<TlsStream>, TransportError>> tls_connect(
    std::string_view server_name_text, asio::ip::tcp::socket socket, std::shared_ptr<asio::ssl::context> config) {
    const std::string server_name_copy(server_name_text);
    const auto server_name = parse_server_name(server_name_copy);
    if (!server_name) {
        co_return std::unexpected(
            TransportError::io(fmt::format("invalid TLS server name {}: {}", server_name_copy, server_name.error())));
    }

    auto stream = std::make_unique<TlsStream>(std::move(socket), *config);
    SSL* ssl = stream->native_handle();
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    bool named = false;
    if (server_name->is_ip) {
        named = X509_VERIFY_PARAM_set1_ip_asc(param, server_name->text.c_str()) == 1;
    } else {
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        named = X509_VERIFY_PARAM_set1_host(param, server_name->text.c_str(), 0) == 1 &&
                SSL_set_tlsext_host_name(ssl, server_name->text.c_str()) == 1;
    }
    if (!named) {
        const auto reason = openssl_error_text();
        asio::error_code ignored;
        stream->lowest_layer().close(ignored);
        co_return std::unexpected(TransportError::io(reason));
    }

    const auto executor = co_await asio::this_coro::executor;
    runtime::Timer timer(executor);
    timer.expires_at(runtime::deadline_after(kTlsHandshakeLimit));
    auto outcome = co_await (
        stream->async_handshake(asio::ssl::stream_base::client, asio::experimental::as_tuple(asio::use_awaitable)) ||
        timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));

    if (const auto state = co_await asio::this_coro::cancellation_state;
        state.cancelled() != asio::cancellation_type::none) {
        throw std::system_error(asio::error::operation_aborted);  // the caller's task was aborted
    }
    if (outcome.index() == 1) {
        asio::error_code ignored;
        stream->lowest_layer().close(ignored);
        co_return std::unexpected(TransportError::timeout());
    }
    const auto [error] = std::get<0>(outcome);
    if (error) {
        asio::error_code ignored;
        stream->lowest_layer().close(ignored);
        const bool eof = error == asio::error::eof || error == asio::ssl::error::stream_truncated;
        co_return std::unexpected(handshake_failure(server_name->text, eof ? "tls handshake eof" : error.message()));
    }
    co_return stream;
}

}  // namespace vyn::sip
