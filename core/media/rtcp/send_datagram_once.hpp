#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace vyn::media {

// Sends one datagram with send-to and ends; success and failure are both ignored. The
// dial sends its media path probe this way (kMediaPathProbe).
asio::awaitable<void> send_datagram_once(std::shared_ptr<asio::ip::udp::socket> socket,
                                         std::vector<std::uint8_t> datagram, asio::ip::udp::endpoint to);

// The same as a detached task on `executor`.
void spawn_send_datagram_once(const asio::any_io_executor& executor, std::shared_ptr<asio::ip::udp::socket> socket,
                              std::vector<std::uint8_t> datagram, asio::ip::udp::endpoint to);

}  // namespace vyn::media
