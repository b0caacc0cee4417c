/*
 * Gives a test a real UDP peer on the loopback: the constructor binds a socket and starts a
 * thread, which answers datagrams until the destructor stops it. For a received datagram, run()
 * stores a copy and then asks the script for the answer, so a test can steer replies by index and
 * later inspect requests(). The script runs on the server's thread, not on the test's.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vyn::media::testing {

// A UDP responder on 127.0.0.1 answering each datagram with a scripted reply (or none).
class ScriptedUdpServer {
 public:
  using Bytes = std::vector<std::uint8_t>;
  using Script = std::function<std::optional<Bytes>(std::size_t index, const Bytes& request)>;

  // The zeroed address leaves the port at 0, so the kernel picks a free one; getsockname() then
  // tells which it was.
  explicit ScriptedUdpServer(Script script) : script_(std::move(script)) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("cannot bind scripted server");
    }
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ScriptedUdpServer(const ScriptedUdpServer&) = delete;
  ScriptedUdpServer& operator=(const ScriptedUdpServer&) = delete;
  ~ScriptedUdpServer() {
    stop_ = true;
    // An idle loop sees stop_ within its 20 ms poll timeout. The descriptor has to stay open until
    // the thread has ended.
    thread_.join();
    ::close(fd_);
  }

  std::uint16_t port() const { return port_; }
  std::vector<Bytes> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      Bytes buffer(4096);
      sockaddr_in from{};
      socklen_t from_length = sizeof from;
      const auto got = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_length);
      if (got < 0) continue;
      buffer.resize(static_cast<std::size_t>(got));
      std::size_t index = 0;
      {
        // The lock ends before the script is called, so a script may itself call requests()
        // without deadlock.
        std::lock_guard lock(mutex_);
        index = requests_.size();
        requests_.push_back(buffer);
      }
      if (auto reply = script_(index, buffer)) {
        ::sendto(fd_, reply->data(), reply->size(), 0, reinterpret_cast<sockaddr*>(&from), from_length);
      }
    }
  }

  Script script_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<Bytes> requests_;
  std::thread thread_;
};

}  // namespace vyn::media::testing
