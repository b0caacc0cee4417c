#pragma once

// A UDP relay between the engine and a SIP peer, both on 127.0.0.1, that notes for every
// SIP message when it arrived and when it was passed on. Both instants come from this
// process's steady clock, so the far end's answer time and our own reaction time can be
// told apart on one clock without trusting the peer's logs.

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vyn::bench {

using RelayClock = std::chrono::steady_clock;

struct RelayedMessage {
    bool from_peer = false;
    std::string kind;     // the request's method ("INVITE"), or status and CSeq method ("200 INVITE")
    std::string call_id;
    RelayClock::time_point received;   // our receive returned
    RelayClock::time_point forwarded;  // our send to the other side returned
};

class TimingRelay {
  public:
    // Binds 127.0.0.1:0 for the engine and relays to 127.0.0.1:`peer_port`.
    static std::expected<std::unique_ptr<TimingRelay>, std::string> start(std::uint16_t peer_port);
    ~TimingRelay();
    TimingRelay(const TimingRelay&) = delete;
    TimingRelay& operator=(const TimingRelay&) = delete;

    // Where the engine sends its SIP messages.
    std::uint16_t port() const;
    // The first message of `kind` within the call, once the relay has seen it.
    std::optional<RelayedMessage> find(std::string_view call_id, std::string_view kind) const;
    // Forgets what was relayed so far.
    void clear();

  private:
    struct Key {};

  public:
    explicit TimingRelay(Key);

  private:
    void receive_from_engine();
    void receive_from_peer();
    void note(bool from_peer, std::string_view text, RelayClock::time_point received, RelayClock::time_point forwarded);

    asio::io_context io_;
    asio::ip::udp::socket engine_side_;
    asio::ip::udp::socket peer_side_;
    asio::ip::udp::endpoint engine_;  // where the engine last sent from
    asio::ip::udp::endpoint peer_sender_;
    // One buffer per side: both receives are outstanding at once.
    std::array<char, 65536> from_engine_{};
    std::array<char, 65536> from_peer_{};
    mutable std::mutex mutex_;  // guards messages_
    std::vector<RelayedMessage> messages_;
    std::thread thread_;
};

}  // namespace vyn::bench
