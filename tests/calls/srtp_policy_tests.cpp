#include <gtest/gtest.h>

#include "core/engine/calls/srtp_policy.hpp"

namespace vyn::engine {
namespace {

using account::MediaSecurityMode;
using account::TransportKind;
using media::SrtpOfferMode;

TEST(SrtpPolicy, DialModeByPolicyAndTransport) {
    struct Case {
        MediaSecurityMode policy;
        TransportKind transport;
        SrtpOfferMode mode;
    };
    const Case cases[] = {
        {MediaSecurityMode::cleartext_only, TransportKind::tls, SrtpOfferMode::None},
        {MediaSecurityMode::cleartext_only, TransportKind::udp, SrtpOfferMode::None},
        {MediaSecurityMode::sdes_srtp, TransportKind::tls, SrtpOfferMode::Required},
        {MediaSecurityMode::sdes_srtp_optional, TransportKind::tls, SrtpOfferMode::Optional},
        {MediaSecurityMode::sdes_srtp_optional, TransportKind::tcp, SrtpOfferMode::None},
        {MediaSecurityMode::sdes_srtp_optional, TransportKind::wss, SrtpOfferMode::None},
    };
    for (const Case& c : cases) {
        const auto mode = dial_srtp_mode(c.policy, c.transport);
        ASSERT_TRUE(mode);
        EXPECT_EQ(*mode, c.mode);
    }
    for (const TransportKind insecure : {TransportKind::udp, TransportKind::tcp, TransportKind::wss}) {
        const auto refused = dial_srtp_mode(MediaSecurityMode::sdes_srtp, insecure);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(),
                  "SRTP is required by policy but signalling is not over TLS; keys would travel in cleartext");
    }
}

TEST(SrtpPolicy, AnswerModeFollowsTheCallersProfile) {
    struct Case {
        MediaSecurityMode policy;
        TransportKind transport;
        bool keys;
        bool savp;
        SrtpOfferMode mode;
    };
    const Case cases[] = {
        {MediaSecurityMode::cleartext_only, TransportKind::tls, true, true, SrtpOfferMode::None},
        {MediaSecurityMode::sdes_srtp, TransportKind::tls, true, true, SrtpOfferMode::Required},
        {MediaSecurityMode::sdes_srtp, TransportKind::tls, true, false, SrtpOfferMode::Optional},
        {MediaSecurityMode::sdes_srtp_optional, TransportKind::tls, true, true, SrtpOfferMode::Required},
        {MediaSecurityMode::sdes_srtp_optional, TransportKind::tls, true, false, SrtpOfferMode::Optional},
        {MediaSecurityMode::sdes_srtp_optional, TransportKind::tls, false, false, SrtpOfferMode::None},
        {MediaSecurityMode::sdes_srtp_optional, TransportKind::udp, true, true, SrtpOfferMode::None},
    };
    for (const Case& c : cases) {
        const auto mode = answer_srtp_mode(c.policy, c.transport, c.keys, c.savp);
        ASSERT_TRUE(mode);
        EXPECT_EQ(*mode, c.mode);
    }
}

TEST(SrtpPolicy, AnswerRefusalsSayWhetherToDecline) {
    const auto off_tls = answer_srtp_mode(MediaSecurityMode::sdes_srtp, TransportKind::udp, true, true);
    ASSERT_FALSE(off_tls);
    EXPECT_FALSE(off_tls.error().decline);  // the call keeps ringing
    EXPECT_EQ(off_tls.error().text,
              "SRTP is required by policy but signalling is not over TLS; keys would travel in cleartext");

    const auto keyless = answer_srtp_mode(MediaSecurityMode::sdes_srtp, TransportKind::tls, false, false);
    ASSERT_FALSE(keyless);
    EXPECT_TRUE(keyless.error().decline);
    EXPECT_EQ(keyless.error().text, "SRTP is required by policy but the caller offered none");
}

TEST(SrtpPolicy, OnlyARequiredDialRefusesAKeylessAnswer) {
    EXPECT_TRUE(dial_answer_lacks_required_keys(SrtpOfferMode::Required, false));
    EXPECT_FALSE(dial_answer_lacks_required_keys(SrtpOfferMode::Required, true));
    EXPECT_FALSE(dial_answer_lacks_required_keys(SrtpOfferMode::Optional, false));
    EXPECT_FALSE(dial_answer_lacks_required_keys(SrtpOfferMode::None, false));
}

}  // namespace
}  // namespace vyn::engine
