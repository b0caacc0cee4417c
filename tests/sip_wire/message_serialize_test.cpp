#include <gtest/gtest.h>

#include <string>

#include "core/sip/message_parse.hpp"
#include "core/sip/message_serialize.hpp"

namespace vyn::sip {
namespace {

struct SerializeCase {
    const char* name;
    SipMessage message;
    std::string wire;
};

TEST(SipSerialize, WireText) {
    const SerializeCase cases[] = {
        {"request without body gets length 0",
         new_sip_request(SipMethod::known(SipMethod::Kind::OPTIONS), "sip:b", {{"To", "<sip:b>"}}, std::nullopt),
         "OPTIONS sip:b SIP/2.0\r\nTo: <sip:b>\r\nContent-Length: 0\r\n\r\n"},
        {"body length added", new_sip_request(SipMethod::from_token("MESSAGE"), "sip:b", {}, std::string("hi\xC3\xA9")),
         "MESSAGE sip:b SIP/2.0\r\nContent-Length: 4\r\n\r\nhi\xC3\xA9"},
        {"existing Content-Length kept whatever its value",
         new_sip_request(SipMethod::known(SipMethod::Kind::INFO), "sip:b", {{"content-length", "10"}}, std::string("abc")),
         "INFO sip:b SIP/2.0\r\ncontent-length: 10\r\n\r\nabc"},
        {"compact l does not stop the added length",
         new_sip_request(SipMethod::known(SipMethod::Kind::INFO), "sip:b", {{"l", "9"}}, std::string("abc")),
         "INFO sip:b SIP/2.0\r\nl: 9\r\nContent-Length: 3\r\n\r\nabc"},
        {"empty reason keeps trailing space", new_sip_response(200, "", {}, std::nullopt),
         "SIP/2.0 200 \r\nContent-Length: 0\r\n\r\n"},
        {"CR LF NUL in values become blanks",
         new_sip_response(200, "OK\r\nX-Evil: 1", {{"From", std::string("\"A\r\nX-Evil: 1\0\"", 15)}, {"N\nX", "v"}},
                          std::nullopt),
         "SIP/2.0 200 OK  X-Evil: 1\r\nFrom: \"A  X-Evil: 1 \"\r\nN X: v\r\nContent-Length: 0\r\n\r\n"},
        {"request URI cannot break the line",
         new_sip_request(SipMethod::known(SipMethod::Kind::INVITE), "sip:a\r\nVia: x", {}, std::nullopt),
         "INVITE sip:a  Via: x SIP/2.0\r\nContent-Length: 0\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(serialize_sip_message(c.message), c.wire);
    }
}

TEST(SipSerialize, BodyIsWrittenByteForByte) {
    const std::string body("a\r\n\0b", 5);
    const auto wire = serialize_sip_message(new_sip_response(200, "OK", {}, body));
    EXPECT_TRUE(wire.ends_with("\r\n\r\n" + body));
}

TEST(SipSerialize, ParsedMessageRoundTrips) {
    const std::string text =
        "INVITE sip:bob@b.example SIP/2.0\r\nVia: SIP/2.0/UDP h:5060;branch=z9hG4bKx\r\nContent-Length: 3\r\n\r\nabc";
    const auto parsed = parse_sip_message(text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(serialize_sip_message(*parsed), text);
    EXPECT_EQ(clone_sip_message(*parsed), *parsed);
}

}  // namespace
}  // namespace vyn::sip
