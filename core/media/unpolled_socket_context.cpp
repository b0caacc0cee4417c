#include "core/media/unpolled_socket_context.hpp"

#include <cstddef>
#include <memory>
#include <new>

namespace vyn::media {
namespace {

// Constructed once and never destroyed.
class ImmortalContext {
 public:
  ImmortalContext() { std::construct_at(reinterpret_cast<asio::io_context*>(storage_), 1); }
  asio::io_context& get() noexcept { return *std::launder(reinterpret_cast<asio::io_context*>(storage_)); }

 private:
  alignas(asio::io_context) std::byte storage_[sizeof(asio::io_context)];
};

}  // namespace

asio::io_context& unpolled_socket_context() {
  static ImmortalContext context;
  return context.get();
}

}  // namespace vyn::media
