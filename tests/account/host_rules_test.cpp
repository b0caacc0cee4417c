/*
 * Runs tables of strings through three predicates: whether a text is an IP literal, whether it can
 * serve as a host name, and whether it is exactly 32 hex digits. The literal check takes the text
 * as it stands, while the host name check trims white space first and accepts addresses too.
 */
#include "core/account/host_rules.hpp"

#include <gtest/gtest.h>

#include <string>


namespace vyn::account {
namespace {

TEST(HostRules, IpLiterals) {
    struct Case {
        std::string_view text;
        bool literal;
    };
    for (const auto& c : {
             Case{"192.0.2.1", true}, Case{"0.0.0.0", true}, Case{"255.255.255.255", true},
             Case{"256.1.1.1", false}, Case{"01.2.3.4", false}, Case{"1.2.3", false}, Case{"1.2.3.4.5", false},
             Case{"1.2.3.4 ", false}, Case{"1.2.3.4:5060", false}, Case{"1..2.3", false}, Case{"1234.1.1.1", false},
             Case{"::1", true}, Case{"::", true}, Case{"fe80::1", true}, Case{"2001:db8:0:0:0:0:0:1", true},
             Case{"::ffff:192.0.2.1", true}, Case{"1:2:3:4:5:6:1.2.3.4", true}, Case{"1:2:3:4:5:6:7:8", true},
             Case{"1:2:3:4:5:6:7", false}, Case{"1:2:3:4:5:6:7:8:9", false}, Case{"1:2:3:4::5:6:7:8", false},
             Case{"1::2::3", false}, Case{":::", false}, Case{"1:::2", false}, Case{"12345::", false},
             Case{"[::1]", false}, Case{"fe80::1%eth0", false}, Case{" ::1", false}, Case{"::ffff:01.2.3.4", false},
             Case{"g::1", false}, Case{"", false}, Case{"1.2.3.4::", false},
         }) {
        EXPECT_EQ(is_ip_literal(c.text), c.literal) << c.text;
    }
}

TEST(HostRules, UsableHostNames) {
    struct Case {
        std::string text;
        bool usable;
    };
    const std::string label63(63, 'a');
    // 3 * 63 + 3 dots + 61 = 253, the longest name accepted. One more b leaves a last label of
    // only 62, so that case fails on the total length alone.
    const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
    ASSERT_EQ(name253.size(), 253u);
    // A bracketed IPv6 address is accepted, but not with a zone, and other bracketed text is
    // refused. Unicode spaces around a name are trimmed, while a non-ASCII letter inside it is
    // refused.
    for (const auto& c : {
             Case{"a..b", false}, Case{".example.com", false}, Case{"example.com.", false}, Case{"", false},
             Case{"   ", false}, Case{"-lead.example", true}, Case{"under_score.example", true},
             Case{" ::1 ", true}, Case{"localhost", true}, Case{"123.456", true}, Case{"[::1]", true},
             Case{"[fe80::1%eth0]", false}, Case{"[host]", false}, Case{name253, true}, Case{name253 + "b", false},
             Case{std::string(64, 'a'), false}, Case{label63, true}, Case{"sip.example.com", true},
             Case{"bad host", false}, Case{"h\xC3\xA9te.example", false}, Case{"\xC2\xA0pbx.example\xE3\x80\x80", true},
         }) {
        EXPECT_EQ(is_usable_host_name(c.text), c.usable) << c.text;
    }
}

TEST(HostRules, ThirtyTwoHexDigits) {
    EXPECT_TRUE(is_32_hex("0123456789abcdef0123456789ABCDEF"));
    EXPECT_TRUE(is_32_hex(std::string(32, 'F')));
    EXPECT_FALSE(is_32_hex(std::string(31, 'a')));
    EXPECT_FALSE(is_32_hex(std::string(33, 'a')));
    // The length is right here, so only the check of the digits can refuse it.
    EXPECT_FALSE(is_32_hex(std::string(31, 'a') + "g"));
}

// Only well-formed white space is trimmed: an overlong form of a space is not one, so
// the name keeps a byte no host name may hold.
TEST(HostRules, AHostBehindAnOverlongSpaceIsNotUsable) {
    EXPECT_TRUE(is_usable_host_name("\xE2\x80\x83sip.example.com\xC2\xA0"));
    EXPECT_FALSE(is_usable_host_name("\xC0\xA0sip.example.com"));
    EXPECT_FALSE(is_usable_host_name("sip.example.com\xE0\x80\xA0"));
}

}  // namespace
}  // namespace vyn::account
