#include "core/sip/stream_io.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/ssl/error.hpp>

#include <string>
#include <utility>
#include <variant>

namespace vyn::sip {
namespace {

using namespace asio::experimental::awaitable_operators;

class WriteZeroCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "vyn.sip.write"; }
    std::string message(int) const override { return "failed to write whole buffer"; }
};

template <typename Stream>
class AsioStreamIo final : public StreamIo {
public:
    AsioStreamIo(asio::strand<asio::any_io_executor> strand, Stream stream, std::shared_ptr<void> keep_alive = {})
        : strand_(std::move(strand)), keep_alive_(std::move(keep_alive)), stream_(std::move(stream)) {}

    asio::awaitable<ReadOutcome> read_some(std::span<char> buffer,
                                           runtime::MonotonicClock::time_point deadline) override {
        co_return co_await asio::co_spawn(
            strand_,
            [this, buffer, deadline]() -> asio::awaitable<ReadOutcome> {
                runtime::Timer timer(strand_);
                timer.expires_at(deadline);
                auto result = co_await (
                    stream().async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                             asio::experimental::as_tuple(asio::use_awaitable)) ||
                    timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
                if (result.index() == 1) co_return ReadOutcome{{}, true, 0};
                const auto [read_error, bytes] = std::get<0>(result);
                if (read_error == asio::error::eof || read_error == asio::ssl::error::stream_truncated) {
                    co_return ReadOutcome{{}, false, 0};
                }
                co_return ReadOutcome{read_error, false, bytes};
            },
            asio::use_awaitable);
    }

    asio::awaitable<std::error_code> write_all(std::string_view bytes) override {
        co_return co_await asio::co_spawn(
            strand_,
            [this, bytes]() -> asio::awaitable<std::error_code> {
                std::string_view rest = bytes;
                while (!rest.empty()) {
                    auto [error, written] = co_await stream().async_write_some(asio::buffer(rest.data(), rest.size()),
                                                                               asio::experimental::as_tuple(asio::use_awaitable));
                    if (error) co_return error;
                    if (written == 0) co_return write_zero_error();
                    rest.remove_prefix(written);
                }
                co_return std::error_code{};
            },
            asio::use_awaitable);
    }

    asio::awaitable<std::error_code> flush() override { co_return std::error_code{}; }

private:
    auto& stream() {
        if constexpr (requires { typename Stream::element_type; }) {
            return *stream_;
        } else {
            return stream_;
        }
    }

    asio::strand<asio::any_io_executor> strand_;
    std::shared_ptr<void> keep_alive_;  // declared before the stream: outlives it
    Stream stream_;
};

}  // namespace

std::error_code write_zero_error() {
    static const WriteZeroCategory category;
    return {1, category};
}

std::unique_ptr<StreamIo> make_tcp_stream_io(asio::ip::tcp::socket socket) {
    auto strand = asio::make_strand(asio::any_io_executor(socket.get_executor()));
    return std::make_unique<AsioStreamIo<asio::ip::tcp::socket>>(std::move(strand), std::move(socket));
}

std::unique_ptr<StreamIo> make_tls_stream_io(std::unique_ptr<asio::ssl::stream<asio::ip::tcp::socket>> stream,
                                             std::shared_ptr<asio::ssl::context> context) {
    auto strand = asio::make_strand(asio::any_io_executor(stream->get_executor()));
    return std::make_unique<AsioStreamIo<std::unique_ptr<asio::ssl::stream<asio::ip::tcp::socket>>>>(
        std::move(strand), std::move(stream), std::move(context));
}

}  // namespace vyn::sip
