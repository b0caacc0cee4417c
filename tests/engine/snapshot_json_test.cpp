/*
 * Checks the exact JSON text of call snapshots, both as an indented list and as a compact object.
 * The snapshot writer builds on smaller functions that each add one member to an object already
 * open in a JSON writer, and the later tests call those directly. Expected texts are compared
 * whole, so member order, spacing and the choice between null and a left-out key are all part of
 * the contract.
 */
#include <gtest/gtest.h>

#include "core/engine/records/status_json.hpp"

namespace vyn::engine {
namespace {

// The list is indented by default, yet an empty one stays on a single line with no break between
// the brackets.
TEST(SnapshotJson, EmptyListIsBrackets) { EXPECT_EQ(call_snapshots_to_json({}), "[]"); }

TEST(SnapshotJson, IndentedListWithEveryMemberForm) {
    // A new snapshot takes its SIP call id from the call id, which is why both are "c1" below. Its
    // media security starts as cleartext.
    CallSnapshot s = new_call_snapshot("c1", "1001", CallDirection::outbound, 1700000000);
    s.state = CallState::ringing;
    // A failed transfer without a response code writes status_code as null, so a reader can tell
    // an unknown code from a transfer that did not fail.
    s.transferStatus = TransferStatus{TransferState::failed, std::nullopt};
    s.ringback = RingbackKind::earlyMedia;
    // The two linked call ids are written as null when unset, but displayName, codec and
    // inboundTransfer have no key at all here. An unanswered call keeps answeredAt as 0.
    EXPECT_EQ(call_snapshots_to_json({s}),
              "[\n"
              "  {\n"
              "    \"callId\": \"c1\",\n"
              "    \"sipCallId\": \"c1\",\n"
              "    \"remote\": \"1001\",\n"
              "    \"direction\": \"outbound\",\n"
              "    \"state\": \"ringing\",\n"
              "    \"muted\": false,\n"
              "    \"held\": false,\n"
              "    \"consultCallId\": null,\n"
              "    \"parentCallId\": null,\n"
              "    \"transferStatus\": {\n"
              "      \"status\": \"failed\",\n"
              "      \"status_code\": null\n"
              "    },\n"
              "    \"mediaSecurity\": {\n"
              "      \"state\": \"cleartext_only\",\n"
              "      \"turn_relay_available\": false,\n"
              "      \"active_encryption\": false,\n"
              "      \"reason\": \"softphone media path cleartext until SRTP keys install; KTR-0020 platform "
              "path closed\"\n"
              "    },\n"
              "    \"answeredAt\": 0,\n"
              "    \"startedAt\": 1700000000,\n"
              "    \"ringback\": \"earlyMedia\"\n"
              "  }\n"
              "]");
}

TEST(SnapshotJson, CompactMembers) {
    CallSnapshot s = new_call_snapshot("c2", "bob", CallDirection::inbound, 5);
    s.displayName = "Bob";
    s.consultCallId = "c3";
    s.codec = "opus";
    s.answeredAt = 9;
    s.state = CallState::active;
    // The positional values are the target, the new call id, the state, the status code and the
    // attended flag. With no new call id and a state other than failed, neither newCallId nor
    // status_code appears below.
    s.inboundTransfer = InboundTransfer{"sip:carol@h", std::nullopt, InboundTransferState::dialing, std::nullopt, true};
    // Active encryption overrides the configured mode, so cleartext_only is written as sdes_srtp
    // with the relay flag set.
    s.mediaSecurity = media_security_capability(true, account::MediaSecurityMode::cleartext_only);
    // transferStatus was never set on this call, so its key is missing, while ringback is written
    // as "none" even when there is no tone.
    EXPECT_EQ(call_snapshot_to_json(s, json::Style::compact),
              R"({"callId":"c2","sipCallId":"c2","remote":"bob","displayName":"Bob","direction":"inbound",)"
              R"("state":"active","muted":false,"held":false,"consultCallId":"c3","parentCallId":null,)"
              R"("inboundTransfer":{"target":"sip:carol@h","attended":true,"status":"dialing"},)"
              R"("mediaSecurity":{"state":"sdes_srtp","turn_relay_available":true,"active_encryption":true,)"
              R"("reason":"SRTP AES_CM_128_HMAC_SHA1_80 active on media path"},"codec":"opus","answeredAt":9,)"
              R"("startedAt":5,"ringback":"none"})");
}

TEST(SnapshotJson, TransferForms) {
    struct Case {
        TransferStatus status;
        const char* json;
    };
    // Only the failed state carries status_code: the number if known, such as 486, otherwise null.
    // The other three states leave the key out.
    const Case outgoing[] = {
        {{TransferState::pending, std::nullopt}, R"({"transferStatus":{"status":"pending"}})"},
        {{TransferState::succeeded, std::nullopt}, R"({"transferStatus":{"status":"succeeded"}})"},
        {{TransferState::timed_out, std::nullopt}, R"({"transferStatus":{"status":"timed_out"}})"},
        {{TransferState::failed, 486}, R"({"transferStatus":{"status":"failed","status_code":486}})"},
        {{TransferState::failed, std::nullopt}, R"({"transferStatus":{"status":"failed","status_code":null}})"},
    };
    for (const auto& c : outgoing) {
        json::Writer w(json::Style::compact);
        // The member function writes a key and its value but no braces around them, so an object
        // must be open before the call and closed before the text is read.
        w.begin_object();
        write_transfer_status_member(w, c.status);
        w.end_object();
        EXPECT_EQ(w.text(), c.json);
    }

    struct InboundCase {
        InboundTransfer transfer;
        const char* json;
    };
    // The new call id is written whenever it is set, for a failed transfer as well as for a
    // successful one, and comes after the status code. When it is unset the key is left out,
    // unlike the status code of a failure, which becomes null.
    const InboundCase inbound[] = {
        {{"t", std::nullopt, InboundTransferState::accepted, std::nullopt, false},
         R"({"inboundTransfer":{"target":"t","attended":false,"status":"accepted"}})"},
        {{"t", "n1", InboundTransferState::succeeded, std::nullopt, false},
         R"({"inboundTransfer":{"target":"t","attended":false,"status":"succeeded","newCallId":"n1"}})"},
        {{"t", "n1", InboundTransferState::failed, 488, false},
         R"({"inboundTransfer":{"target":"t","attended":false,"status":"failed","status_code":488,"newCallId":"n1"}})"},
        {{"t", std::nullopt, InboundTransferState::failed, std::nullopt, true},
         R"({"inboundTransfer":{"target":"t","attended":true,"status":"failed","status_code":null}})"},
    };
    for (const auto& c : inbound) {
        json::Writer w(json::Style::compact);
        w.begin_object();
        write_inbound_transfer_member(w, c.transfer);
        w.end_object();
        EXPECT_EQ(w.text(), c.json);
    }
}

TEST(SnapshotJson, NetworkKindAndRingbackMembers) {
    json::Writer w(json::Style::compact);
    w.begin_object();
    // The key is passed in because the same kind is written under "from" and "to"; the ringback
    // function has a fixed key. An unknown kind is written as a word, not as null.
    write_network_kind_member(w, "from", NetworkKind::unknown);
    write_network_kind_member(w, "to", NetworkKind::ethernet);
    write_ringback_member(w, RingbackKind::localTone);
    w.end_object();
    EXPECT_EQ(w.text(), R"({"from":"unknown","to":"ethernet","ringback":"localTone"})");
}

}  // namespace
}  // namespace vyn::engine
