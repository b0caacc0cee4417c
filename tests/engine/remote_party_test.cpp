/*
 * Checks how a SIP or tel address is reduced to the short remote name: the user if there is one,
 * otherwise the host.
 */
#include <gtest/gtest.h>

#include "core/engine/records/remote_party.hpp"

namespace vyn::engine {
namespace {

TEST(RemoteParty, Reductions) {
    struct Case {
        const char* text;
        const char* remote;
    };
    // Text that can't be reduced is kept, apart from trailing parameters: port 99999 is above
    // 65535, so "sip:bob@h:99999" stays whole. The sip and sips schemes match in any case, but tel
    // only in lower case. "%41" decodes to "A".
    const Case cases[] = {
        {R"("Alice A" <sip:alice@192.0.2.1;transport=udp>;tag=abc)", "alice"},
        {"tel:+123;phone-context=x", "+123"},
        {"TEL:+123", "TEL:+123"},
        {"<sip:192.0.2.10:5060>", "192.0.2.10"},
        {"sip:[2001:db8::1]:5060", "2001:db8::1"},
        {"sip:[2001:db8::1:5060", "sip:[2001:db8::1:5060"},
        {"sip:%41lice@h", "Alice"},
        {"sip:@host.example", "host.example"},
        {"sip:bob@h:99999;x=1", "sip:bob@h:99999"},
        {"sip:bob@h:;x=1", "sip:bob@h:"},
        {"sip:pbx:abc", "pbx:abc"},
        {R"("Name" <nocolon>;tag=1)", R"("Name" <nocolon>)"},
        {"   ", ""},
        {"", ""},
        {"SIPS:carol@h?subject=x", "carol"},
        {"mailto:x@y", "mailto:x@y"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reduce_remote_party(c.text), c.remote) << c.text;
    }
}

}  // namespace
}  // namespace vyn::engine

