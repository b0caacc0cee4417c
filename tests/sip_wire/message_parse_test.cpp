#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/sip/message_parse.hpp"

namespace vyn::sip {
namespace {

struct StartLineCase {
    const char* name;
    std::string text;
    std::optional<SipParseError> error;
    std::optional<SipStartLine> expected;
};

SipStartLine request(const char* method, const char* uri, const char* version) {
    return SipRequestLine{SipMethod::from_token(method), uri, version};
}
SipStartLine status(const char* version, std::uint16_t code, const char* reason) {
    return SipStatusLine{version, code, reason};
}

TEST(SipParse, StartLines) {
    const StartLineCase cases[] = {
        {"status without reason", "SIP/2.0 180\r\n\r\n", {}, status("SIP/2.0", 180, "")},
        {"status with plus sign", "SIP/2.0 +200 OK\r\n\r\n", {}, status("SIP/2.0", 200, "OK")},
        {"reason keeps spaces", "SIP/2.0 486 Busy  Here \r\n", {}, status("SIP/2.0", 486, "Busy  Here ")},
        {"code below 100", "SIP/2.0 99 Odd\r\n", {}, status("SIP/2.0", 99, "Odd")},
        {"code 65535", "SIP/2.0 65535 Max\r\n", {}, status("SIP/2.0", 65535, "Max")},
        {"version alone", "SIP/2.0\r\n", SipParseError::MissingStatus, {}},
        {"empty code", "SIP/2.0  OK\r\n", SipParseError::BadStatus, {}},
        {"letter in code", "SIP/2.0 2O0 OK\r\n", SipParseError::BadStatus, {}},
        {"code too large", "SIP/2.0 65536 OK\r\n", SipParseError::BadStatus, {}},
        {"lone sign", "SIP/2.0 + OK\r\n", SipParseError::BadStatus, {}},
        {"huge code", "SIP/2.0 4294967301 Huge\r\n", SipParseError::BadStatus, {}},
        {"known method", "INVITE sip:bob@b.example SIP/2.0\r\n", {}, request("INVITE", "sip:bob@b.example", "SIP/2.0")},
        {"lower-case method is other", "invite sip:b SIP/2.0\r\n", {}, request("invite", "sip:b", "SIP/2.0")},
        {"unknown method", "MESSAGE sip:b SIP/2.0\r\n", {}, request("MESSAGE", "sip:b", "SIP/2.0")},
        {"missing version defaults", "OPTIONS sip:b\r\n", {}, request("OPTIONS", "sip:b", "SIP/2.0")},
        {"method alone", "OPTIONS\r\n", SipParseError::MissingRequestUri, {}},
        {"empty text", "", SipParseError::MissingRequestUri, {}},
        {"leading CRLF", "\r\nINVITE sip:b SIP/2.0\r\n", SipParseError::MissingRequestUri, {}},
        {"two spaces give empty URI", "INVITE  sip:b SIP/2.0\r\n", {}, request("INVITE", "", "sip:b SIP/2.0")},
        {"version not examined", "BYE sip:b SIP/7.0\r\n", {}, request("BYE", "sip:b", "SIP/7.0")},
        {"tab does not separate", "BYE\tsip:b SIP/2.0\r\n", {}, request("BYE\tsip:b", "SIP/2.0", "SIP/2.0")},
        {"SIP/2.0 prefix of a longer token", "SIP/2.0x 200 OK\r\n", {}, status("SIP/2.0x", 200, "OK")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse_sip_message(c.text);
        if (c.error) {
            ASSERT_FALSE(parsed.has_value());
            EXPECT_EQ(parsed.error(), *c.error);
        } else {
            ASSERT_TRUE(parsed.has_value()) << sip_parse_error_text(parsed.error());
            EXPECT_EQ(parsed->start_line, *c.expected);
        }
    }
}

TEST(SipParse, ErrorTexts) {
    EXPECT_EQ(sip_parse_error_text(SipParseError::MissingRequestUri), "missing request URI");
    EXPECT_EQ(sip_parse_error_text(SipParseError::MissingStatus), "missing status");
    EXPECT_EQ(sip_parse_error_text(SipParseError::BadStatus), "bad status");
}

TEST(SipParse, KnownMethodsMapExactly) {
    for (const char* name : {"INVITE", "ACK", "BYE", "CANCEL", "REGISTER", "OPTIONS", "REFER", "NOTIFY", "INFO", "UPDATE"}) {
        const auto method = SipMethod::from_token(name);
        EXPECT_NE(method.kind, SipMethod::Kind::Other) << name;
        EXPECT_EQ(sip_method_name(method), name);
    }
    EXPECT_EQ(sip_method_name(SipMethod::from_token("Invite")), "Invite");
}

struct HeaderCase {
    const char* name;
    std::string text;
    SipHeaders headers;
    std::optional<std::string> body;
};

TEST(SipParse, HeadersAndBody) {
    const HeaderCase cases[] = {
        {"trims blanks and tabs", "OPTIONS sip:b SIP/2.0\r\n \tVia\t :  SIP/2.0/UDP h \t\r\n\r\n",
         {{"Via", "SIP/2.0/UDP h"}}, {}},
        {"value keeps later colons", "OPTIONS sip:b SIP/2.0\r\nContact: <sip:a@1.2.3.4:5060>\r\n\r\n",
         {{"Contact", "<sip:a@1.2.3.4:5060>"}}, {}},
        {"empty value", "OPTIONS sip:b SIP/2.0\r\nSubject:\r\n\r\n", {{"Subject", ""}}, {}},
        {"line without colon dropped", "OPTIONS sip:b SIP/2.0\r\nGarbage\r\n  folded part\r\nTo: x\r\n\r\n",
         {{"To", "x"}}, {}},
        {"folded line with colon is its own header", "OPTIONS sip:b SIP/2.0\r\nSubject: a\r\n  b: c\r\n\r\n",
         {{"Subject", "a"}, {"b", "c"}}, {}},
        {"LF-only lines", "OPTIONS sip:b SIP/2.0\nTo: x\nFrom: y\n\nbody", {{"To", "x"}, {"From", "y"}}, "body"},
        {"one CRLF keeps bare LF inside a value", "OPTIONS sip:b SIP/2.0\r\nTo: x\nFrom: y\r\n\r\n",
         {{"To", "x\nFrom: y"}}, {}},
        {"CRLFCRLF wins over earlier LFLF", "OPTIONS sip:b SIP/2.0\nA: 1\n\nB: 2\r\n\r\nrest",
         {{"A", "1"}, {"B", "2"}}, "rest"},
        {"ends at blank line: no body", "OPTIONS sip:b SIP/2.0\r\nA: 1\r\n\r\n", {{"A", "1"}}, {}},
        {"no blank line: no body", "OPTIONS sip:b SIP/2.0\r\nA: 1\r\n", {{"A", "1"}}, {}},
        {"body shorter than Content-Length kept", "OPTIONS sip:b SIP/2.0\r\nContent-Length: 10\r\n\r\nabc",
         {{"Content-Length", "10"}}, "abc"},
        {"body longer than Content-Length kept", "OPTIONS sip:b SIP/2.0\r\nContent-Length: 1\r\n\r\nabc",
         {{"Content-Length", "1"}}, "abc"},
        {"names keep case, repeats kept", "OPTIONS sip:b SIP/2.0\r\nvia: a\r\nVIA: b\r\n\r\n",
         {{"via", "a"}, {"VIA", "b"}}, {}},
        {"unicode white space trimmed", "OPTIONS sip:b SIP/2.0\r\nTo:\xC2\xA0x\xE3\x80\x80\r\n\r\n", {{"To", "x"}}, {}},
        {"sipfrag body alone", "SIP/2.0 200 OK", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse_sip_message(c.text);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->headers, c.headers);
        EXPECT_EQ(parsed->body, c.body);
    }
}

}  // namespace
}  // namespace vyn::sip
