#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "tests/support/owned_fd.hpp"

namespace vyn::test {

// An IPv4 socket that closes itself; fd() is negative when socket() failed.
class PosixSocket {
  public:
    explicit PosixSocket(int type) : fd_(::socket(AF_INET, type | SOCK_CLOEXEC, 0)) {}
    int fd() const { return fd_.get(); }

  private:
    OwnedFd fd_;
};

// 127.0.0.1:`port`.
inline sockaddr_in loopback_address(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace vyn::test
