#include "desktop/app/sip_in_line.hpp"

#include <gtest/gtest.h>

namespace vyn::desktop {
namespace {

TEST(SipInLine, Table) {
    struct Case {
        const char* message;
        const char* line;
    };
    const Case cases[] = {
        {"INVITE sip:100@host SIP/2.0\r\ncall-id:  abc@h \r\nCSeq: 1 INVITE\r\n\r\n",
         "INVITE sip:100@host SIP/2.0 Call-ID=abc@h CSeq=1 INVITE"},
        {"  OPTIONS sip:x SIP/2.0  \r\nVia: a\r\n\r\n", "OPTIONS sip:x SIP/2.0"},
        {"INVITE sip:1 SIP/2.0\r\ni: compact\r\nSession-Expires: 180;refresher=uac\r\n",
         "INVITE sip:1 SIP/2.0 Session-Expires=180;refresher=uac"},
        {"BYE sip:1 SIP/2.0\r\nCSeq: 2 BYE\r\nCSeq: 3 BYE\r\nCALL-ID : z\r\n", "BYE sip:1 SIP/2.0 Call-ID=z CSeq=2 BYE"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(sip_in_line(c.message), c.line) << c.message;
}

TEST(SipInLine, BodyLinesCountLikeHeaders) {
    EXPECT_EQ(sip_in_line("MESSAGE sip:1 SIP/2.0\r\n\r\nCSeq: in body\r\n"), "MESSAGE sip:1 SIP/2.0 CSeq=in body");
}

}  // namespace
}  // namespace vyn::desktop
