/*
 * Checks that the coturn wrapper starts a usable STUN and TURN server, by sending hand-built STUN
 * messages over UDP and reading the raw bytes of the replies. Binding is answered freely, while
 * Allocate is challenged.
 */
#include "tests/support/coturn.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#include "tests/support/loopback_client.hpp"

namespace vyn::test {
namespace {

// Lays out the 20-byte STUN header: type in bytes 0-1, length in 2-3 (left at zero), magic cookie
// in 4-7 and transaction id in 8-19. The transaction text must have at least 12 characters.
std::string stun_header(std::uint16_t type, const char* transaction) {
    std::string message(20, '\0');
    message[0] = static_cast<char>(type >> 8);
    message[1] = static_cast<char>(type & 0xff);
    const unsigned char cookie[] = {0x21, 0x12, 0xA4, 0x42};
    for (int i = 0; i < 4; ++i) message[4 + i] = static_cast<char>(cookie[i]);
    for (int i = 0; i < 12; ++i) message[8 + i] = transaction[i];
    return message;
}

// Needs at least two bytes. The unsigned casts keep a byte above 0x7f from being sign-extended.
std::uint16_t type_of(const std::string& message) {
    return static_cast<std::uint16_t>((static_cast<unsigned char>(message[0]) << 8) |
                                      static_cast<unsigned char>(message[1]));
}

class CoturnTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto started = Coturn::start();
        ASSERT_TRUE(started) << started.error();
        coturn_.emplace(std::move(*started));
    }
    std::optional<Coturn> coturn_;
};

TEST_F(CoturnTest, AnswersABindingRequest) {
    const std::string request = stun_header(0x0001, "harness-bind");
    auto reply = udp_exchange(coturn_->port(), request);
    ASSERT_TRUE(reply) << reply.error();
    ASSERT_GE(reply->size(), 20u);
    EXPECT_EQ(type_of(*reply), 0x0101);  // Binding success response
    // The reply must repeat the cookie and transaction id, the 16 bytes from offset 4.
    EXPECT_EQ(reply->substr(4, 16), request.substr(4, 16));
}

// Long-term credentials are on: an Allocate without them is refused with 401 and the realm.
TEST_F(CoturnTest, ChallengesAnAllocateWithoutCredentials) {
    std::string request = stun_header(0x0003, "harness-allo");
    // REQUESTED-TRANSPORT: UDP
    const char transport[] = {0x00, 0x19, 0x00, 0x04, 17, 0, 0, 0};
    request.append(transport, sizeof transport);
    // The length field counts what follows the header, here 8 bytes, which fits in its low byte.
    request[3] = static_cast<char>(sizeof transport);
    auto reply = udp_exchange(coturn_->port(), request);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(type_of(*reply), 0x0113);  // Allocate error response
    EXPECT_NE(reply->find("vyn.test"), std::string::npos);
    const char unauthorized[] = {0x00, 0x00, 0x04, 0x01};  // class 4, number 1: 401
    // The size is passed because the pattern starts with zero bytes, which would end a C string.
    EXPECT_NE(reply->find(std::string(unauthorized, sizeof unauthorized)), std::string::npos);
}

}  // namespace
}  // namespace vyn::test
