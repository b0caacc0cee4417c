#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vyn::test {

// A loopback TCP relay in front of a peer, so a test can cut every connection through
// it (the peer sees the connection close, the client sees its stream drop) while new
// connections keep working.
class TcpForwarder {
  public:
    explicit TcpForwarder(std::uint16_t target_port);
    ~TcpForwarder();
    TcpForwarder(const TcpForwarder&) = delete;
    TcpForwarder& operator=(const TcpForwarder&) = delete;

    std::uint16_t port() const { return port_; }
    int accepted() const { return accepted_; }
    // Shuts down every relayed connection.
    void drop_all();

  private:
    void relay(int from, int to);

    std::uint16_t target_port_;
    std::uint16_t port_ = 0;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::mutex mutex_;
    std::vector<int> sockets_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

}  // namespace vyn::test
