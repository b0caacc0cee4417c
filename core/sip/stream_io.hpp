#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/strand.hpp>

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <system_error>

#include "core/runtime/clock.hpp"

namespace vyn::sip {

// The byte stream of one TCP or TLS connection. Reads and writes may be in flight
// at the same time from different tasks; every operation on the stream runs on the
// connection's one strand, which a TLS engine needs because its read and write
// halves share state.
class StreamIo {
public:
    struct ReadOutcome {
        std::error_code error;  // set: the read failed
        bool timed_out = false;
        std::size_t bytes = 0;  // 0 without error: the peer closed the stream
    };

    virtual ~StreamIo() = default;

    // One read of at most buffer.size() bytes, waiting until `deadline`.
    virtual asio::awaitable<ReadOutcome> read_some(std::span<char> buffer,
                                                   runtime::MonotonicClock::time_point deadline) = 0;
    // Writes every byte; a write that accepts nothing is an error.
    virtual asio::awaitable<std::error_code> write_all(std::string_view bytes) = 0;
    // Everything written is already handed to the kernel; kept as the point where a
    // buffered stream would push its data.
    virtual asio::awaitable<std::error_code> flush() = 0;
};

std::unique_ptr<StreamIo> make_tcp_stream_io(asio::ip::tcp::socket socket);
// `context` is the TLS configuration the stream was made from; it must outlive it.
std::unique_ptr<StreamIo> make_tls_stream_io(std::unique_ptr<asio::ssl::stream<asio::ip::tcp::socket>> stream,
                                             std::shared_ptr<asio::ssl::context> context);

// The error of a write that accepted zero bytes.
std::error_code write_zero_error();

}  // namespace vyn::sip
