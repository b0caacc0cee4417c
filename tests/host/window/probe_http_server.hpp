#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback_socket.hpp"

namespace vyn::test {

// A loopback HTTP server that serves one page at "/" and records every request path,
// so a page that has no host bridge can still report what it saw.
class ProbeHttpServer {
  public:
    explicit ProbeHttpServer(std::string page);
    ~ProbeHttpServer();
    ProbeHttpServer(const ProbeHttpServer&) = delete;
    ProbeHttpServer& operator=(const ProbeHttpServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::vector<std::string> paths() const;

  private:
    void serve(std::stop_token stop);

    std::string page_;
    PosixSocket listener_;
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::string> paths_;  // guarded by mutex_
    std::jthread thread_;
};

}  // namespace vyn::test
