#include <gtest/gtest.h>

#include <string>

#include "core/sip/stream_rewrite.hpp"

namespace vyn::sip {
namespace {

TEST(StreamRewrite, ContentLengthAndLineEnds) {
    struct Case {
        const char* name;
        std::string text;
        std::string wire;
    };
    const Case cases[] = {
        {"wrong length replaced", "BYE sip:b SIP/2.0\r\nContent-Length: 999\r\nTo: x\r\n\r\n12345",
         "BYE sip:b SIP/2.0\r\nContent-Length: 5\r\nTo: x\r\n\r\n12345"},
        {"missing length added after the last line", "BYE sip:b SIP/2.0\r\nTo: x\r\n\r\nab",
         "BYE sip:b SIP/2.0\r\nTo: x\r\nContent-Length: 2\r\n\r\nab"},
        {"second length dropped", "BYE sip:b SIP/2.0\r\nl: 1\r\nTo: x\r\nContent-Length: 7\r\n\r\nab",
         "BYE sip:b SIP/2.0\r\nContent-Length: 2\r\nTo: x\r\n\r\nab"},
        {"LF-only head with compact l", "BYE sip:b SIP/2.0\nl: 9\nTo: x\n\nabc",
         "BYE sip:b SIP/2.0\r\nContent-Length: 3\r\nTo: x\r\n\r\nabc"},
        {"no blank line at all", "BYE sip:b SIP/2.0\r\nTo: x", "BYE sip:b SIP/2.0\r\nTo: x\r\nContent-Length: 0\r\n\r\n"},
        {"line of only CRs disappears", "BYE sip:b SIP/2.0\r\n\r\r\nTo: x\r\n\r\n\r\nraw\r",
         "BYE sip:b SIP/2.0\r\nTo: x\r\nContent-Length: 6\r\n\r\n\r\nraw\r"},
        {"blank before colon is not the header",
         "BYE sip:b SIP/2.0\r\nContent-Length : 4\r\n\r\nab",
         "BYE sip:b SIP/2.0\r\nContent-Length : 4\r\nContent-Length: 2\r\n\r\nab"},
        {"inner CR and NUL become blanks", std::string("BYE sip:b SIP/2.0\r\nTo: a\rb\0c\r\n\r\n", 32),
         "BYE sip:b SIP/2.0\r\nTo: a b c\r\nContent-Length: 0\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rewrite_for_stream(c.text), c.wire);
    }
}

}  // namespace
}  // namespace vyn::sip
