/*
 * Pins down how values are looked up in a SIP header list and how those lookups combine to match
 * messages. Call-ID, CSeq, tag and branch are tested alone first, then same_transaction, which
 * compares two header lists, and find_stored_invite, which searches the list of response waiters.
 */
#include <gtest/gtest.h>

#include "core/sip/header_lookup.hpp"

namespace vyn::sip {
namespace {

TEST(SipLookup, CallIdPrefersFullNameAnywhere) {
    EXPECT_EQ(sip_call_id({{"i", "compact"}, {"CALL-id", "full"}}), "full");
    EXPECT_EQ(sip_call_id({{"I", "compact"}}), "compact");
    EXPECT_EQ(sip_call_id({{"To", "x"}}), std::nullopt);
}

TEST(SipLookup, CSeq) {
    struct Case {
        const char* name;
        SipHeaders headers;
        std::optional<CSeq> expected;
    };
    // 4294967295 is the largest number that fits 32 bits, so one more gives nothing instead of
    // wrapping to 0. A broken first CSeq is not skipped in favour of a later good one.
    const Case cases[] = {
        {"plain", {{"CSeq", "1 INVITE"}}, CSeq{1, "INVITE"}},
        {"blanks, plus and a third word", {{"cseq", "  +42 \t bye  extra"}}, CSeq{42, "bye"}},
        {"number only", {{"CSeq", "7"}}, std::nullopt},
        {"above 32 bits", {{"CSeq", "4294967296 INVITE"}}, std::nullopt},
        {"largest", {{"CSeq", "4294967295 ACK"}}, CSeq{4294967295u, "ACK"}},
        {"broken first wins over good second", {{"CSeq", "x INVITE"}, {"CSeq", "2 INVITE"}}, std::nullopt},
        {"absent", {{"To", "x"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_cseq(c.headers), c.expected);
    }
}

TEST(SipLookup, TagAndBranch) {
    EXPECT_EQ(find_header_param("\"A\" <sip:a@b>; tag=abc ;x=y"), "abc");
    // The parameter name is matched with its case, unlike header names.
    EXPECT_EQ(find_header_param("<sip:a@b>;Tag=abc"), std::nullopt);
    // The full name wins although the compact v comes first.
    EXPECT_EQ(via_branch({{"v", "SIP/2.0/UDP h;branch=z9hG4bK1"}, {"VIA", "SIP/2.0/UDP h;branch=z9hG4bK2"}}), "z9hG4bK2");
    EXPECT_EQ(via_branch({{"v", "SIP/2.0/UDP h;rport;branch=z9hG4bK1"}}), "z9hG4bK1");
}

TEST(SipLookup, SameTransaction) {
    const SipHeaders invite{{"Via", "SIP/2.0/UDP h;branch=z9hG4bKa"},
                            {"From", "<sip:a@b>;tag=t1"},
                            {"Call-ID", "c1"},
                            {"CSeq", "5 INVITE"}};
    SipHeaders cancel = invite;
    // The index relies on the order of the list above: 0 is Via, 1 From, 2 Call-ID and 3 CSeq.
    cancel[3].value = "5 CANCEL";
    SipHeaders other_cseq = invite;
    other_cseq[3].value = "6 INVITE";
    SipHeaders no_tag = invite;
    no_tag[1].value = "<sip:a@b>";
    SipHeaders compact_from = invite;
    compact_from[1].name = "f";
    SipHeaders other_branch = invite;
    other_branch[0].value = "SIP/2.0/UDP h;branch=z9hG4bKb";

    // Only the CSeq number is compared, not its method, so a CANCEL matches the INVITE it cancels.
    EXPECT_TRUE(same_transaction(invite, cancel));
    EXPECT_FALSE(same_transaction(invite, other_cseq));
    EXPECT_FALSE(same_transaction(invite, no_tag));
    EXPECT_FALSE(same_transaction(invite, compact_from)) << "the compact f does not count";
    EXPECT_FALSE(same_transaction(invite, other_branch));
    // Values missing on both sides count as equal, while a tag missing on one side, as in no_tag,
    // does not.
    EXPECT_TRUE(same_transaction({{"To", "x"}}, {{"Max-Forwards", "70"}}));
}

}  // namespace
}  // namespace vyn::sip

#include "core/sip/response_waiter.hpp"

namespace vyn::sip {
namespace {

TEST(SipLookup, FindStoredInvite) {
    const auto ok = new_sip_response(200, "OK", {}, std::nullopt);
    ResponseWaiterList waiters{
        {"c1", "INVITE", ok, {}, {}, 1},      // already answered
        {"c1", "BYE", {}, {}, {}, 1},         // not an INVITE
        {"c1", "invite", {}, {}, {}, 1},      // the match: method case does not matter
        {"c1", "INVITE", {}, {}, {}, 1},      // a later duplicate
        {"c2", "INVITE", {}, {}, {}, 1},
    };
    // Comparing addresses proves that the result points into the list and is the first match, not
    // the equal entry at index 3.
    EXPECT_EQ(find_stored_invite(waiters, "c1", 1), &waiters[2]);
    EXPECT_EQ(find_stored_invite(waiters, "c1", 2), nullptr);
    EXPECT_EQ(find_stored_invite(waiters, "c3", 1), nullptr);
}

}  // namespace
}  // namespace vyn::sip
