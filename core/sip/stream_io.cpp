#include "core/sip/stream_io.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/ssl/error.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>
#include <utility>
#include <variant>

namespace vyn::sip {
namespace {

class WriteZeroCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "vyn.sip.write"; }
    std::string message(int) const override { return "failed to write whole buffer"; }
};

constexpr std::size_t kReadChunk = 8192;

// A read is never cancelled by its deadline: one that completed just as the deadline
// fired would lose its bytes and leave the peer and us disagreeing where a message starts
// (and a TLS engine cut off mid-record is unusable). The read runs on; read_some waits for
// it until the deadline and the next read_some takes what it brought.
template <typename Stream>
class AsioStreamIo final : public StreamIo {
    // Shared with the read in flight, which may outlive this object.
    struct Shared {
        Shared(asio::strand<asio::any_io_executor> s, Stream st, std::shared_ptr<void> k)
            : strand(std::move(s)), keep_alive(std::move(k)), stream(std::move(st)), wake(strand) {}

        auto& io() {
            if constexpr (requires { typename Stream::element_type; }) {
                return *stream;
            } else {
                return stream;
            }
        }

        asio::strand<asio::any_io_executor> strand;
        std::shared_ptr<void> keep_alive;  // declared before the stream: outlives it
        Stream stream;
        runtime::Timer wake;  // cancelled when the read in flight completes
        std::vector<char> chunk = std::vector<char>(kReadChunk);
        std::string pending;   // read, not yet handed out
        std::error_code error; // the read failed; every later read reports it
        bool closed = false;   // the peer closed the stream
        bool in_flight = false;
    };

public:
    AsioStreamIo(asio::strand<asio::any_io_executor> strand, Stream stream, std::shared_ptr<void> keep_alive = {})
        : shared_(std::make_shared<Shared>(std::move(strand), std::move(stream), std::move(keep_alive))) {}

    ~AsioStreamIo() override {
        // Ends a read in flight; the socket is touched on its strand only.
        asio::post(shared_->strand, [shared = shared_] {
            std::error_code ignored;
            shared->io().lowest_layer().close(ignored);
        });
    }

    AsioStreamIo(const AsioStreamIo&) = delete;
    AsioStreamIo& operator=(const AsioStreamIo&) = delete;

    asio::awaitable<ReadOutcome> read_some(std::span<char> buffer,
                                           runtime::MonotonicClock::time_point deadline) override {
        co_return co_await asio::co_spawn(shared_->strand, read_on_strand(shared_, buffer, deadline),
                                          asio::use_awaitable);
    }

    asio::awaitable<std::error_code> write_all(std::string_view bytes) override {
        co_return co_await asio::co_spawn(shared_->strand, write_on_strand(shared_, bytes), asio::use_awaitable);
    }

    asio::awaitable<std::error_code> flush() override { co_return std::error_code{}; }

private:
    static std::optional<ReadOutcome> take(Shared& shared, std::span<char> buffer) {
        if (!shared.pending.empty()) {
            const auto bytes = std::min(buffer.size(), shared.pending.size());
            std::copy_n(shared.pending.begin(), bytes, buffer.begin());
            shared.pending.erase(0, bytes);
            return ReadOutcome{{}, false, bytes};
        }
        if (shared.error) return ReadOutcome{shared.error, false, 0};
        if (shared.closed) return ReadOutcome{{}, false, 0};
        return std::nullopt;
    }

    // Coroutines take what they use as parameters, which live in their frames.
    static asio::awaitable<ReadOutcome> read_on_strand(std::shared_ptr<Shared> shared, std::span<char> buffer,
                                                       runtime::MonotonicClock::time_point deadline) {
        while (true) {
            if (auto ready = take(*shared, buffer)) co_return *ready;
            if (!shared->in_flight) {
                shared->in_flight = true;
                asio::co_spawn(shared->strand, read_in_flight(shared), asio::detached);
            }
            if (runtime::MonotonicClock::now() >= deadline) co_return ReadOutcome{{}, true, 0};
            shared->wake.expires_at(deadline);
            (void)co_await shared->wake.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
            const auto state = co_await asio::this_coro::cancellation_state;
            if (state.cancelled() != asio::cancellation_type::none) {
                co_return ReadOutcome{asio::error::operation_aborted, false, 0};
            }
        }
    }

    static asio::awaitable<void> read_in_flight(std::shared_ptr<Shared> shared) {
        auto [error, bytes] = co_await shared->io().async_read_some(
            asio::buffer(shared->chunk), asio::experimental::as_tuple(asio::use_awaitable));
        shared->in_flight = false;
        shared->pending.append(shared->chunk.data(), bytes);
        if (error == asio::error::eof || error == asio::ssl::error::stream_truncated) {
            shared->closed = true;
        } else if (error) {
            shared->error = error;
        }
        shared->wake.cancel();
    }

    static asio::awaitable<std::error_code> write_on_strand(std::shared_ptr<Shared> shared, std::string_view bytes) {
        std::string_view rest = bytes;
        while (!rest.empty()) {
            auto [error, written] = co_await shared->io().async_write_some(
                asio::buffer(rest.data(), rest.size()), asio::experimental::as_tuple(asio::use_awaitable));
            if (error) co_return error;
            if (written == 0) co_return write_zero_error();
            rest.remove_prefix(written);
        }
        co_return std::error_code{};
    }

    std::shared_ptr<Shared> shared_;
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
