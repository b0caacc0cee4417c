#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/sip/message.hpp"
#include "core/sip/ua/client.hpp"

namespace vyn::sip {

struct SipAnswer {
    std::uint16_t status = 200;
    std::string reason = "OK";

    bool operator==(const SipAnswer&) const = default;
};

// The optional id of a "refer" Event; 489 "Bad Event" or 400 "Bad Request" otherwise.
std::expected<std::optional<std::uint32_t>, SipAnswer> parse_event_header(
    std::optional<std::string_view> value);

bool is_sipfrag_content_type(std::string_view media_type);
std::optional<std::uint16_t> parse_sipfrag_status(std::string_view body);

struct SubscriptionState {
    bool terminated = false;
    std::optional<std::uint64_t> expires;

    bool operator==(const SubscriptionState&) const = default;
};
std::optional<SubscriptionState> parse_subscription_state(std::string_view value);

// Applies a checked NOTIFY to the call's pending REFER; the answer for the NOTIFY.
SipAnswer apply_refer_notify(SipClient& client, const CallKey& key,
                             std::optional<std::uint32_t> event_id, std::uint32_t cseq,
                             std::uint16_t status, bool terminated);

// Opens the call's PendingRefer. Errors: "a REFER is already pending for this call",
// "unknown call", "REFER dialog changed before request was created".
std::expected<void, std::string> begin_pending_refer(SipClient& client, const CallKey& key,
                                                     const Dialog& copy, std::uint32_t cseq);

// The REFER transaction's final message decides or advances the transfer.
void register_refer_transfer(SipClient& client, const CallKey& key,
                             const std::optional<SipMessage>& final_message);

std::optional<PendingRefer> take_pending_refer(SipClient& client, const CallKey& key);

void record_transfer_event(SipClient& client, const CallKey& key, std::uint32_t id,
                           TransferOutcome outcome, std::uint16_t status);

// One NOTIFY reporting an accepted inbound REFER's progress; no response is awaited.
asio::awaitable<std::expected<void, std::string>> send_refer_notify(
    std::shared_ptr<SipClient> client, CallKey key, std::uint32_t id, std::uint16_t status,
    std::string reason);

}  // namespace vyn::sip
