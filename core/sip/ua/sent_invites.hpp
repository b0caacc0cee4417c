#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sip/transport_error.hpp"
#include "core/sip/ua/client.hpp"

namespace vyn::sip {

// Records an INVITE and the transport it left on, so its non-2xx answer can be ACKed.
void track_sent_invite(SipClient& client, const SipMessage& invite, SharedTransport transport);

// Drops entries 600 s after sending without a final answer, or 32 s after one.
void prune_sent_invites(std::vector<SentInvite>& entries, Instant now);

// The first entry the response answers: same Call-ID, CSeq number and top-Via branch.
std::optional<std::size_t> find_sent_invite(const std::vector<SentInvite>& entries,
                                            const SipMessage& response, std::uint32_t cseq,
                                            std::optional<std::string_view> branch);

SipMessage build_ack_for_non_2xx(const SentInvite& entry, const SipHeaders& response_headers);

// ACKs a 300-699 answer to an INVITE of this client on the INVITE's own transport; a 2xx
// only retires the entry. Anything else is left alone.
asio::awaitable<std::expected<void, TransportError>> ack_final_invite_response(
    std::shared_ptr<SipClient> client, const SipMessage& message);

// The ACK for a 2xx of the dialog under `key`, sent by a detached task; does nothing
// without a dialog.
void send_ack_for_2xx(SipClient& client, const CallKey& key);

// The same ACK, written and awaited: "unknown call" without a dialog, else the write's result.
asio::awaitable<std::expected<void, std::string>> send_ack_for_2xx_and_wait(
    std::shared_ptr<SipClient> client, CallKey key);

}  // namespace vyn::sip
