/*
 * Runs one table of SIP message texts through sip_summary and compares the single line it returns
 * for each. The expected strings fix the form: the trimmed first line, then Call-ID, CSeq and
 * Session-Expires as name=value in that order, whatever order and case the message used.
 */
#include "desktop/logs/sip_summary.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vyn::desktop::logs {
namespace {

TEST(SipSummary, FirstLineThenTheThreeHeadersInFixedOrder) {
    struct Case {
        const char* name;
        std::string message;
        std::string summary;
    };
    // The scan goes line by line and takes no notice of SIP structure: the first line is also
    // tried as a header, so "Call-ID: z" shows up twice, and a line after the blank one still
    // counts. A header with an empty value keeps its "CSeq=", while an absent one adds nothing.
    const std::vector<Case> cases{
        {"all three, any order and case",
         "SIP/2.0 200 OK\r\nsession-expires: 1800;refresher=uac\r\nCSEQ: 1 INVITE\r\ncall-id: abc\r\n\r\n",
         "SIP/2.0 200 OK Call-ID=abc CSeq=1 INVITE Session-Expires=1800;refresher=uac"},
        {"none of them", "INVITE sip:bob@example.com SIP/2.0\r\nVia: SIP/2.0/UDP h\r\n\r\n",
         "INVITE sip:bob@example.com SIP/2.0"},
        {"first occurrence wins", "BYE sip:a SIP/2.0\nCall-ID: one\nCall-ID: two\n", "BYE sip:a SIP/2.0 Call-ID=one"},
        {"values and names trimmed", "  OPTIONS sip:a SIP/2.0 \r\n  Call-ID  :\t x y \t\r\n",
         "OPTIONS sip:a SIP/2.0 Call-ID=x y"},
        {"compact form not recognised", "NOTIFY sip:a SIP/2.0\r\ni: short\r\n", "NOTIFY sip:a SIP/2.0"},
        {"value after the first colon only", "ACK sip:a SIP/2.0\r\nCall-ID: a:b@c\r\n", "ACK sip:a SIP/2.0 Call-ID=a:b@c"},
        {"no line feed at all", "SIP/2.0 180 Ringing", "SIP/2.0 180 Ringing"},
        {"empty value", "SIP/2.0 100 Trying\r\nCSeq:\r\n", "SIP/2.0 100 Trying CSeq="},
        {"empty text", "", ""},
        {"header on the first line", "Call-ID: z", "Call-ID: z Call-ID=z"},
        {"a body line with a colon counts", "MESSAGE sip:a SIP/2.0\r\n\r\ncseq: 7 body\r\n",
         "MESSAGE sip:a SIP/2.0 CSeq=7 body"},
    };
    for (const auto& c : cases) EXPECT_EQ(sip_summary(c.message), c.summary) << c.name;
}

}  // namespace
}  // namespace vyn::desktop::logs
