/*
 * Passes UDP datagrams both ways between the engine and a SIP peer and keeps a timed record of
 * what it passes on. One thread runs the handlers of both sockets, each armed with a receive
 * before that thread starts. A handler forwards the bytes first, then parses them into a record,
 * and only then arms the next receive, because that reuses the buffer. Other threads read the
 * records through find, so the list is shared under a mutex.
 */
#include "bench/calls/timing_relay.hpp"

#include <asio/buffer.hpp>
#include <asio/executor_work_guard.hpp>

#include <algorithm>

#include "core/runtime/ascii_text.hpp"

namespace vyn::bench {
namespace {

std::string_view first_line(std::string_view text) { return text.substr(0, text.find("\r\n")); }

// The value of the first header `name` (full form, any letter case), trimmed.
std::string_view header_value(std::string_view text, std::string_view name) {
    // Starting at the first CRLF skips the start line; each turn then begins two bytes past the
    // previous CRLF.
    std::size_t at = text.find("\r\n");
    while (at != std::string_view::npos && at + 2 < text.size()) {
        const std::size_t start = at + 2;
        const std::size_t end = std::min(text.find("\r\n", start), text.size());
        const std::string_view line = text.substr(start, end - start);
        // The blank line ends the headers, so a line of the SDP body is not taken for one.
        if (line.empty()) break;
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && runtime::ascii_iequals(line.substr(0, colon), name)) {
            std::string_view value = line.substr(colon + 1);
            // A value of blanks alone gives npos; clamping it to the size leaves an empty view.
            value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
            return value;
        }
        at = end;
    }
    return {};
}

// "INVITE" for a request, "200 INVITE" for a response.
std::string message_kind(std::string_view text) {
    const std::string_view line = first_line(text);
    if (line.starts_with("SIP/2.0 ")) {
        // The prefix is 8 characters, so "SIP/2.0 200 OK" gives "200". From the CSeq value "1
        // INVITE" the number and the blank are then dropped, which makes the kind "200 INVITE".
        const std::string_view status = line.substr(8, 3);
        std::string_view cseq = header_value(text, "CSeq");
        cseq.remove_prefix(std::min(cseq.find(' '), cseq.size()));
        cseq.remove_prefix(std::min(cseq.find_first_not_of(' '), cseq.size()));
        return std::string(status) + " " + std::string(cseq.substr(0, cseq.find_first_of(" \t")));
    }
    return std::string(line.substr(0, line.find(' ')));
}

asio::ip::udp::endpoint loopback(std::uint16_t port) { return {asio::ip::make_address_v4("127.0.0.1"), port}; }

}  // namespace

TimingRelay::TimingRelay(Key) : engine_side_(io_), peer_side_(io_) {}

std::expected<std::unique_ptr<TimingRelay>, std::string> TimingRelay::start(std::uint16_t peer_port) {
    auto relay = std::make_unique<TimingRelay>(Key{});
    asio::error_code ec;
    for (asio::ip::udp::socket* socket : {&relay->engine_side_, &relay->peer_side_}) {
        if (socket->open(asio::ip::udp::v4(), ec); !ec) socket->bind(loopback(0), ec);
        if (ec) return std::unexpected("relay: " + ec.message());
    }
    // Connecting fixes the destination for send and makes the kernel deliver only the peer's
    // datagrams here.
    relay->peer_side_.connect(loopback(peer_port), ec);
    if (ec) return std::unexpected("relay: " + ec.message());
    relay->receive_from_engine();
    relay->receive_from_peer();
    relay->thread_ = std::thread([io = &relay->io_] {
        auto work = asio::make_work_guard(*io);
        io->run();
    });
    return relay;
}

TimingRelay::~TimingRelay() {
    // The handlers use this object, so the thread must have ended before its members are
    // destroyed. After a failed start there is no thread to join.
    io_.stop();
    if (thread_.joinable()) thread_.join();
}

std::uint16_t TimingRelay::port() const { return engine_side_.local_endpoint().port(); }

std::optional<RelayedMessage> TimingRelay::find(std::string_view call_id, std::string_view kind) const {
    std::scoped_lock lock(mutex_);
    for (const RelayedMessage& message : messages_) {
        if (message.call_id == call_id && message.kind == kind) return message;
    }
    return std::nullopt;
}

void TimingRelay::clear() {
    std::scoped_lock lock(mutex_);
    messages_.clear();
}

void TimingRelay::receive_from_engine() {
    engine_side_.async_receive_from(asio::buffer(from_engine_), engine_, [this](asio::error_code ec, std::size_t n) {
        if (ec == asio::error::operation_aborted) return;
        const auto received = RelayClock::now();
        if (!ec) {
            asio::error_code ignored;
            peer_side_.send(asio::buffer(from_engine_.data(), n), 0, ignored);
            note(false, std::string_view(from_engine_.data(), n), received, RelayClock::now());
        }
        receive_from_engine();
    });
}

void TimingRelay::receive_from_peer() {
    peer_side_.async_receive_from(asio::buffer(from_peer_), peer_sender_, [this](asio::error_code ec, std::size_t n) {
        if (ec == asio::error::operation_aborted) return;
        const auto received = RelayClock::now();
        // Until the engine has sent something its address is unknown, and a datagram from the peer
        // is dropped without a record.
        if (!ec && engine_.port() != 0) {
            asio::error_code ignored;
            engine_side_.send_to(asio::buffer(from_peer_.data(), n), engine_, 0, ignored);
            note(true, std::string_view(from_peer_.data(), n), received, RelayClock::now());
        }
        receive_from_peer();
    });
}

void TimingRelay::note(bool from_peer, std::string_view text, RelayClock::time_point received,
                       RelayClock::time_point forwarded) {
    // The text is parsed and copied before the lock is taken, and after both instants were read,
    // so neither cost shows in the times.
    RelayedMessage message{from_peer, message_kind(text), std::string(header_value(text, "Call-ID")), received,
                           forwarded};
    std::scoped_lock lock(mutex_);
    messages_.push_back(std::move(message));
}

}  // namespace vyn::bench
