#include "core/media/unpolled_socket_context.hpp"

#include <memory>

namespace vyn::media {

asio::io_context& unpolled_socket_context() {
  // Released on purpose, never destroyed: sockets closed during the process's exit still find it.
  static asio::io_context* const context = std::make_unique<asio::io_context>(1).release();
  return *context;
}

}  // namespace vyn::media
