#include "desktop/app/inbound_reconcile.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace vyn::desktop {
namespace {

RecordView inbound(std::string id, std::string state, std::string remote = "<sip:200@pbx>", std::int64_t answered = 0) {
    return RecordView{std::move(id), std::move(remote), "inbound", std::move(state), answered};
}
RecordView outbound(std::string id, std::string state) {
    return RecordView{std::move(id), "sip:300@pbx", "outbound", std::move(state), 0};
}

struct PartyCase {
    std::string remote;
    std::string party;
};

TEST(DeriveParty, Table) {
    const std::vector<PartyCase> cases = {
        {"\"Alice Smith\" <sip:alice@pbx.example;transport=tls>;tag=abc", "alice"},
        {"<tel:+4930123456>", "+4930123456"},
        {"sips:1001@pbx.example;transport=tls", "1001"},
        {"1001", "1001"},
        {"SIP:bob@pbx", "SIP:bob"},
        {"<>", ""},
        {"", ""},
        {"  <sip: 200 @pbx>  ", "200"},
        {"sip:carol>>>", "carol"},
    };
    for (const auto& c : cases) EXPECT_EQ(derive_party(c.remote), c.party) << c.remote;
}

TEST(ReadRecordViews, WholeListOrNothing) {
    auto ok = read_record_views(R"([{"callId":"a","remote":"r","direction":"inbound","state":"ringing","x":1}])");
    ASSERT_TRUE(ok);
    ASSERT_EQ(ok->size(), 1u);
    EXPECT_EQ((*ok)[0].answeredAt, 0);

    EXPECT_FALSE(read_record_views(
        R"([{"callId":"a","remote":"r","direction":"inbound","state":"ringing"},{"callId":"b","direction":"inbound","state":"ringing"}])"));
    EXPECT_FALSE(read_record_views(R"([{"callId":5,"remote":"r","direction":"inbound","state":"ringing"}])"));
    EXPECT_FALSE(read_record_views(R"({"callId":"a"})"));
}

TEST(InboundReconciler, IncomingAnnouncedOnceThenSilent) {
    InboundReconciler r;
    auto first = r.reconcile({inbound("c1", "incoming", "\"A\" <sip:alice@x>;tag=1")}, {});
    ASSERT_EQ(first.new_ringing.size(), 1u);
    EXPECT_EQ(first.new_ringing[0], (CallParty{"c1", "alice"}));
    EXPECT_FALSE(first.clear_toasts);
    for (auto state : {"incoming", "ringing"}) {
        auto again = r.reconcile({inbound("c1", state)}, {});
        EXPECT_TRUE(again.new_ringing.empty());
        EXPECT_TRUE(again.missed.empty());
    }
}

TEST(InboundReconciler, AnsweredCallLeavesSilentlyAndItsEndReportsNothing) {
    InboundReconciler r;
    r.reconcile({inbound("c1", "ringing")}, {});
    auto active = r.reconcile({inbound("c1", "active", "<sip:200@pbx>", 5)}, {});
    EXPECT_TRUE(active.missed.empty());
    EXPECT_TRUE(active.clear_toasts);
    auto ended = r.reconcile({inbound("c1", "ended", "<sip:200@pbx>", 5)}, {});
    EXPECT_TRUE(ended.missed.empty());
    EXPECT_FALSE(ended.clear_toasts);
}

struct EndCase {
    const char* name;
    std::vector<RecordView> second_cycle;
    std::set<std::string> handled;
    std::vector<CallParty> missed;
};

TEST(InboundReconciler, EndingsOfARingingCall) {
    const std::vector<EndCase> cases = {
        {"ended unanswered", {inbound("c1", "ended", "ignored")}, {}, {{"c1", "200"}}},
        {"ended after a decline", {inbound("c1", "ended")}, {"c1"}, {}},
        {"ended with an answer time", {inbound("c1", "ended", "x", 7)}, {}, {}},
        {"vanished", {}, {}, {{"c1", "200"}}},
        {"vanished after a decline", {}, {"c1"}, {}},
        {"vanished though answeredAt was set", {outbound("o1", "active")}, {}, {{"c1", "200"}}},
    };
    for (const auto& c : cases) {
        InboundReconciler r;
        r.reconcile({inbound("c1", "ringing")}, {});
        auto out = r.reconcile(c.second_cycle, c.handled);
        EXPECT_EQ(out.missed, c.missed) << c.name;
        EXPECT_TRUE(out.clear_toasts) << c.name;
        EXPECT_TRUE(r.ringing_calls().empty()) << c.name;
        auto third = r.reconcile(c.second_cycle, c.handled);
        EXPECT_TRUE(third.missed.empty()) << c.name;
        EXPECT_FALSE(third.clear_toasts) << c.name;
    }
}

TEST(InboundReconciler, EndedCallNeverSeenRingingIsNotReported) {
    InboundReconciler r;
    auto out = r.reconcile({inbound("c9", "ended")}, {});
    EXPECT_TRUE(out.missed.empty());
    EXPECT_FALSE(out.clear_toasts);
}

TEST(InboundReconciler, RingingOutgoingBoundEveryCycleWithoutEvents) {
    InboundReconciler r;
    for (int i = 0; i < 3; ++i) {
        auto out = r.reconcile({outbound("o1", "ringing"), outbound("o2", "dialing"), outbound("o3", "ringing")}, {});
        EXPECT_EQ(out.ringing_outbound, (std::vector<std::string>{"o1", "o3"}));
        EXPECT_TRUE(out.new_ringing.empty());
        EXPECT_TRUE(out.missed.empty());
    }
}

TEST(InboundReconciler, OneEndsAnotherStartsNoClear) {
    InboundReconciler r;
    r.reconcile({inbound("c1", "ringing")}, {});
    auto out = r.reconcile({inbound("c1", "ended"), inbound("c2", "incoming", "<tel:+49>")}, {});
    EXPECT_FALSE(out.clear_toasts);
    EXPECT_EQ(out.missed, (std::vector<CallParty>{{"c1", "200"}}));
    EXPECT_EQ(out.new_ringing, (std::vector<CallParty>{{"c2", "+49"}}));
}

TEST(InboundReconciler, SameIdRingingAgainIsAnnouncedAgain) {
    InboundReconciler r;
    r.reconcile({inbound("c1", "ringing")}, {});
    r.reconcile({inbound("c1", "held")}, {});
    auto out = r.reconcile({inbound("c1", "ringing")}, {});
    EXPECT_EQ(out.new_ringing.size(), 1u);
}

TEST(InboundReconciler, TextComparisonsAreExact) {
    InboundReconciler r;
    auto out = r.reconcile({inbound("c1", "Ringing"), RecordView{"c2", "x", "Inbound", "ringing", 0}}, {});
    EXPECT_TRUE(out.new_ringing.empty());
    r.reconcile({inbound("c3", "ringing")}, {});
    // A view of another direction still counts as present for the vanished test.
    auto kept = r.reconcile({RecordView{"c3", "x", "sideways", "whatever", 0}}, {});
    EXPECT_TRUE(kept.missed.empty());
    EXPECT_EQ(r.ringing_calls().size(), 1u);
}

}  // namespace
}  // namespace vyn::desktop
