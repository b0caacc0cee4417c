#include <gtest/gtest.h>

#include <string>

#include "core/engine/calls/call_target.hpp"

namespace vyn::engine {
namespace {

TEST(CallTarget, RefusesTextThatCouldShapeHeaders) {
    const std::string refused[] = {
        "1001\r\nX: y", "1001 2", "<sip:a@b>", "a\"b", std::string("10\x7f", 3), std::string("a\0b", 3), "a\tb",
        "sip:a@b>",
    };
    for (const std::string& target : refused) {
        const auto checked = validate_call_target(target);
        ASSERT_FALSE(checked) << target;
        EXPECT_EQ(checked.error(), "invalid target");
    }
    for (const std::string target : {"1001", "", "sip:alice@example.org;transport=tcp", "+4930123", "tel:+49;x=y",
                                      "bob@host", "é"}) {
        EXPECT_TRUE(validate_call_target(target)) << target;
    }
}

TEST(CallTarget, WrapsTargetsIntoSipUris) {
    struct Case {
        std::string target;
        std::string uri;
    };
    const Case cases[] = {
        {"1001", "sip:1001@realm.test"},
        {"", "sip:@realm.test"},
        {"sip:bob@other.test", "sip:bob@other.test"},
        {"SIP:1001@h", "SIP:1001@h"},
        {"sips:bob@secure.test", "sips:bob@secure.test"},
        {"Sips:bob@secure.test", "Sips:bob@secure.test"},
        {"tel:+4930123;phone-context=x", "sip:+4930123@realm.test"},
        {"TEL:555", "sip:555@realm.test"},
        {"si", "sip:si@realm.test"},
        {"sip", "sip:sip@realm.test"},
        {"bob@elsewhere", "sip:bob@elsewhere@realm.test"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wrap_call_target(c.target, "realm.test"), c.uri) << c.target;
    }
}

TEST(CallTarget, ReplacesReferToEncodesTheDialogIdentity) {
    EXPECT_EQ(build_replaces_refer_to("sip:carol@h", "a1b2@h", "t9", "f8"),
              "<sip:carol@h?Replaces=a1b2%40h%3Bto-tag%3Dt9%3Bfrom-tag%3Df8>");
    // Unreserved bytes stay, every other byte (also non-ASCII) is escaped in upper-case hex.
    EXPECT_EQ(build_replaces_refer_to("sip:c@h", "A-._~z", "x y", "\xc3\xa9"),
              "<sip:c@h?Replaces=A-._~z%3Bto-tag%3Dx%20y%3Bfrom-tag%3D%C3%A9>");
}

}  // namespace
}  // namespace vyn::engine
