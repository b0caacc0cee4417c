#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "core/sip/sip_trace.hpp"
#include "core/sip/text.hpp"

namespace vyn::sip {
namespace {

TEST(SipText, TrimQuotes) {
    EXPECT_EQ(trim_quotes("\"\"abc\""), "abc");
    EXPECT_EQ(trim_quotes("a\"b"), "a\"b");
    EXPECT_EQ(trim_quotes("\"\\\"x\\\"\""), "\\\"x\\");
    EXPECT_EQ(trim_quotes("\"\"\""), "");
}

TEST(SipText, PercentDecode) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"a%20b", "a b"},
        {"%", "%"},
        {"50%", "50%"},
        {"%2", "%2"},
        {"%zz1", "%zz1"},
        {"%4a%4A", "JJ"},
        {"%C3%A9", "\xC3\xA9"},          // valid UTF-8: one character, é
        {"%E9t%E9", "\xC3\xA9t\xC3\xA9"},  // not UTF-8: Latin-1 reading
        {"caf\xC3\xA9", "caf\xC3\xA9"},    // raw UTF-8 passes through
        {"%00", std::string(1, '\0')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(percent_decode_uri(c.input), c.expected);
    }
}

TEST(SipText, PercentEncodeParam) {
    EXPECT_EQ(percent_encode_param("a;b=c,d e"), "a%3Bb%3Dc%2Cd%20e");
    EXPECT_EQ(percent_encode_param("https://x/y:z[1]~_-.!$&'()*+"), "https://x/y:z[1]~_-.!$&'()*+");
    EXPECT_EQ(percent_encode_param("\xC3\xA9"), "%C3%A9");
}

TEST(SipText, RandomAlnum) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const auto text = random_alnum(12);
        ASSERT_EQ(text.size(), 12u);
        for (const char c : text) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << text;
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 50u);
    EXPECT_EQ(random_alnum(0), "");
}

TEST(SipText, EscapeQuotedString) { EXPECT_EQ(escape_quoted_string("A\"B\\C"), "A\\\"B\\\\C"); }

TEST(SipTrace, FirstLine) {
    std::vector<SipTrace> posted;
    auto post = [&](SipTrace trace) { posted.push_back(std::move(trace)); };
    emit_sip_trace(post, "out", "200", "SIP/2.0 200 OK\r\nVia: x\r\n\r\n");
    emit_sip_trace(post, "in", "RESPONSE", "no line end");
    emit_sip_trace(post, "in", "x", "");
    emit_sip_trace(post, "in", "x", "A\nB");
    ASSERT_EQ(posted.size(), 4u);
    EXPECT_EQ(posted[0], (SipTrace{"out", "200", "SIP/2.0 200 OK"}));
    EXPECT_EQ(posted[1].first_line, "no line end");
    EXPECT_EQ(posted[2].first_line, "");
    EXPECT_EQ(posted[3].first_line, "A");
}

}  // namespace
}  // namespace vyn::sip
