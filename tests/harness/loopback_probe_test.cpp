#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

#include "tests/support/free_port.hpp"
#include "tests/support/loopback_client.hpp"
#include "tests/support/loopback_socket.hpp"

namespace vyn::test {
namespace {

bool bind_udp(const PosixSocket& socket, std::uint16_t port) {
    const auto address = loopback_address(port);
    return ::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

TEST(UdpPortTaken, TellsABoundPortFromAFreeOne) {
    const auto port = free_port();
    ASSERT_TRUE(port) << port.error();
    EXPECT_FALSE(udp_port_taken(*port));
    {
        PosixSocket held(SOCK_DGRAM);
        ASSERT_TRUE(bind_udp(held, *port));
        EXPECT_TRUE(udp_port_taken(*port));
    }
    EXPECT_FALSE(udp_port_taken(*port));
}

// A peer is watched with this probe while it starts: the look must never be what keeps
// the peer from binding its port.
TEST(UdpPortTaken, LookingNeverTakesThePortFromThePeer) {
    const auto port = free_port();
    ASSERT_TRUE(port) << port.error();
    std::atomic<bool> done{false};
    std::thread watcher([&] {
        while (!done) (void)udp_port_taken(*port);
    });
    int refused = 0;
    for (int i = 0; i < 20000; ++i) {
        PosixSocket peer(SOCK_DGRAM);
        if (!bind_udp(peer, *port)) ++refused;
    }
    done = true;
    watcher.join();
    EXPECT_EQ(refused, 0);
}

}  // namespace
}  // namespace vyn::test
