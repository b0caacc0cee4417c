#include "core/media/rtcp/send_datagram_once.hpp"

#include "core/runtime/task.hpp"

#include <asio/buffer.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

namespace vyn::media {

asio::awaitable<void> send_datagram_once(std::shared_ptr<asio::ip::udp::socket> socket,
                                         std::vector<std::uint8_t> datagram, asio::ip::udp::endpoint to) {
  if (!socket) co_return;
  asio::error_code ignored;
  co_await socket->async_send_to(asio::buffer(datagram), to, asio::redirect_error(asio::use_awaitable, ignored));
}

void spawn_send_datagram_once(const asio::any_io_executor& executor, std::shared_ptr<asio::ip::udp::socket> socket,
                              std::vector<std::uint8_t> datagram, asio::ip::udp::endpoint to) {
  runtime::spawn_detached(executor, send_datagram_once(std::move(socket), std::move(datagram), to));
}

}  // namespace vyn::media
