#include "core/media/rtcp/send_datagram_once.hpp"

#include "core/runtime/task.hpp"

#include <asio/buffer.hpp>

namespace vyn::media {

asio::awaitable<void> send_datagram_once(std::shared_ptr<asio::ip::udp::socket> socket,
                                         std::vector<std::uint8_t> datagram, asio::ip::udp::endpoint to) {
  if (!socket) co_return;
  // A UDP send completes at once; and the socket's own context may be one nobody runs.
  asio::error_code ignored;
  socket->send_to(asio::buffer(datagram), to, 0, ignored);
  co_return;
}

void spawn_send_datagram_once(const asio::any_io_executor& executor, std::shared_ptr<asio::ip::udp::socket> socket,
                              std::vector<std::uint8_t> datagram, asio::ip::udp::endpoint to) {
  runtime::spawn_detached(executor, send_datagram_once(std::move(socket), std::move(datagram), to));
}

}  // namespace vyn::media
