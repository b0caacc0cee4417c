#include <gtest/gtest.h>

#include <atomic>

#include <asio/read.hpp>
#include <asio/write.hpp>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/sip/framing.hpp"
#include "tests/sip_wire/transport_fixture.hpp"

namespace vyn::sip {
namespace {

using namespace std::chrono_literals;
using testing::Loop;

std::string message(std::string_view body) {
    return "OPTIONS sip:b SIP/2.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

struct StreamFixture : ::testing::Test {
    Loop loop;
    testing::StreamPair pair = testing::stream_pair(loop);
    SipTransport& transport = pair.transport;
    asio::ip::tcp::socket& far_end = pair.far_end;

    void far_write(std::string_view bytes) { asio::write(far_end, asio::buffer(bytes.data(), bytes.size())); }

    // Every byte the far end has received so far (our writes land on loopback before
    // the read that made them returns).
    std::string far_drain() {
        std::this_thread::sleep_for(20ms);
        std::string out;
        while (far_end.available() > 0) {
            std::string chunk(far_end.available(), '\0');
            const auto size = far_end.read_some(asio::buffer(chunk));
            out.append(chunk, 0, size);
        }
        return out;
    }

    std::expected<ReceivedMessage, TransportError> read(std::chrono::milliseconds timeout = 5s) {
        return loop.run(read_framed_message(transport, timeout));
    }
};

TEST_F(StreamFixture, TwoMessagesInOneChunk) {
    far_write(message("one") + message("two"));
    const auto first = read();
    ASSERT_TRUE(first.has_value()) << transport_error_text(first.error());
    EXPECT_EQ(first->text, message("one"));
    EXPECT_EQ(first->source, transport.peer_addr());
    const auto second = read(0ms);  // already cut: no read, no deadline
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->text, message("two"));
    const auto none = read(0ms);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().kind, TransportError::Kind::Timeout);
}

TEST_F(StreamFixture, SplitReadsComplete) {
    const auto text = message("split body");
    auto pending = loop.start(read_framed_message(transport, 5s));
    far_write(text.substr(0, 20));
    std::this_thread::sleep_for(20ms);
    far_write(text.substr(20));
    const auto received = pending.get();
    ASSERT_TRUE(received.has_value()) << transport_error_text(received.error());
    EXPECT_EQ(received->text, text);
}

// A slice deadline that fires as bytes come in must leave them for the next slice; a
// lost chunk would cut a message or shift every later one.
TEST_F(StreamFixture, NoBytesAreLostToASliceThatEndsAsTheyArrive) {
    constexpr int kCount = 2000;
    std::atomic<int> taken{0};
    std::atomic<bool> gave_up{false};
    std::jthread sender([&] {
        for (int i = 0; i < kCount; ++i) {
            far_write(message(std::to_string(i)));
            const auto give_up = std::chrono::steady_clock::now() + 5s;
            while (taken.load() <= i && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
            if (taken.load() <= i) {
                gave_up = true;
                return;
            }
        }
    });
    int next = 0;
    while (next < kCount && !gave_up.load()) {
        const auto read = loop.run(read_framed_message_until(transport, runtime::MonotonicClock::now() + 100us));
        if (!read) {
            ASSERT_EQ(read.error().kind, TransportError::Kind::Timeout) << transport_error_text(read.error()) << " after " << next;
            continue;
        }
        ASSERT_EQ(read->text, message(std::to_string(next)));
        taken.store(++next);
    }
    sender.join();
    EXPECT_EQ(next, kCount);
}

// A reader whose every slice has ended by the time it reads (a loaded machine) still gets
// the message that is waiting.
TEST_F(StreamFixture, ASliceAlreadyOverStillTakesWhatWaits) {
    far_write(message("late"));
    std::optional<ReceivedMessage> got;
    for (int attempt = 0; attempt < 200 && !got; ++attempt) {
        auto read = loop.run(read_framed_message_until(transport, runtime::MonotonicClock::now() - 1ms));
        if (read) got = std::move(*read);
        else std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->text, message("late"));
}

TEST_F(StreamFixture, PingsAreAnsweredOncePerPing) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::string pongs;
    };
    const Case cases[] = {
        {"one ping", {"\r\n\r\n" + message("")}, "\r\n"},
        {"three pings", {"\r\n\r\n\r\n\r\n\r\n\r\n" + message("")}, "\r\n\r\n\r\n"},
        {"lone CRLF is no ping", {"\r\n" + message("")}, ""},
        {"ping split across reads", {"\r\n\r", "\n" + message("")}, "\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pending = loop.start(read_framed_message(transport, 5s));
        for (const auto& chunk : c.chunks) {
            far_write(chunk);
            std::this_thread::sleep_for(10ms);
        }
        const auto received = pending.get();
        ASSERT_TRUE(received.has_value()) << transport_error_text(received.error());
        EXPECT_EQ(received->text, message(""));
        EXPECT_EQ(far_drain(), c.pongs);
    }
}

TEST_F(StreamFixture, FramingErrorDropsTheConnection) {
    far_write("OPTIONS sip:b SIP/2.0\r\nVia: x\r\n\r\n");
    const auto result = read();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(transport_error_text(result.error()), "stream framing: missing Content-Length on stream transport");
    EXPECT_TRUE(transport.connection_lost());
    EXPECT_TRUE(transport.stream()->connection->framing.buffer.empty());
}

TEST_F(StreamFixture, PeerCloseIsNotConnected) {
    far_end.close();
    const auto result = read();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(transport_error_text(result.error()), "not connected");
    EXPECT_TRUE(transport.connection_lost());
}

TEST_F(StreamFixture, SendRewritesContentLength) {
    ASSERT_TRUE(loop.run(stream_send_message(transport, "BYE sip:b SIP/2.0\nl: 99\n\nabc")).has_value());
    std::string wire(43, '\0');
    asio::read(far_end, asio::buffer(wire));
    EXPECT_EQ(wire, "BYE sip:b SIP/2.0\r\nContent-Length: 3\r\n\r\nabc");
}

TEST_F(StreamFixture, ConcurrentSendersWriteWholeMessages) {
    // Large enough that a single write cannot take a message at once.
    const auto a = message(std::string(60000, 'a'));
    const auto b = message(std::string(60000, 'b'));
    constexpr int kEach = 8;
    std::vector<std::future<std::expected<void, TransportError>>> sends;
    for (int i = 0; i < kEach; ++i) {
        sends.push_back(loop.start(transport_send(transport, a)));
        sends.push_back(loop.start(stream_send_message(transport, b)));
    }

    FramingState framing;
    framing.max_frame = 1 << 20;
    framing.max_body = 1 << 20;
    std::string chunk(65536, '\0');
    while (framing.ready.size() < 2 * kEach) {
        const auto size = far_end.read_some(asio::buffer(chunk));
        ASSERT_TRUE(extract_frames(framing, std::string_view(chunk.data(), size)).has_value());
    }
    for (auto& send : sends) EXPECT_TRUE(send.get().has_value());
    for (const auto& text : framing.ready) EXPECT_TRUE(text == a || text == b) << "interleaved message on the wire";
}

TEST_F(StreamFixture, WriteToGonePeerMarksTheConnection) {
    far_end.close();
    std::expected<void, TransportError> result;
    // The first writes may still be accepted by the kernel; a reset follows.
    for (int i = 0; i < 50 && result.has_value(); ++i) {
        result = loop.run(stream_send_message(transport, message(std::string(4000, 'x'))));
        if (result.has_value()) std::this_thread::sleep_for(5ms);
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, TransportError::Kind::Io);
    EXPECT_TRUE(transport_error_text(result.error()).starts_with("io: "));
    EXPECT_TRUE(transport.connection_lost());
}

TEST_F(StreamFixture, CopiesShareTheConnection) {
    const auto copy = clone_sip_transport(transport, SocketAddress{testing::kLoopback, 9});
    far_write(message("1") + message("2"));
    ASSERT_TRUE(read().has_value());
    const auto second = loop.run(read_framed_message(copy, 0ms));
    ASSERT_TRUE(second.has_value()) << "the copy sees the same framing state";
    EXPECT_EQ(second->source, transport.peer_addr());
    far_end.close();
    (void)loop.run(read_framed_message(copy, 5s));
    EXPECT_TRUE(transport.connection_lost());
}

}  // namespace
}  // namespace vyn::sip

#include "core/runtime/task.hpp"

namespace vyn::sip {
namespace {

TEST_F(StreamFixture, AbortEndsAnUnboundedRead) {
    const std::chrono::duration<std::uint64_t, std::milli> forever(std::numeric_limits<std::uint64_t>::max());
    auto task = runtime::spawn(loop.runtime.executor(), [](SipTransport t, auto timeout) -> asio::awaitable<void> {
        (void)co_await read_framed_message(t, timeout);
    }(transport, forever));
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(task.is_finished());
    task.abort();
    auto joined = loop.start([](runtime::TaskHandle t) -> asio::awaitable<void> { co_await t.join(); }(task));
    EXPECT_EQ(joined.wait_for(2s), std::future_status::ready);
    EXPECT_FALSE(transport.connection_lost());
    // The connection still works after the abandoned read.
    far_write(message("after"));
    const auto received = read();
    ASSERT_TRUE(received.has_value()) << transport_error_text(received.error());
    EXPECT_EQ(received->text, message("after"));
}

}  // namespace
}  // namespace vyn::sip
