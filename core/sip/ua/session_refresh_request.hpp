#pragma once

#include <asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "core/sip/message.hpp"
#include "core/sip/ua/client.hpp"

namespace vyn::sip {

// A re-INVITE or UPDATE of a confirmed dialog: checked, recorded in the dialog and
// answered. Error: "dialog ended during refresh" (nothing is sent then).
std::expected<void, std::string> handle_session_refresh_request(
    const std::shared_ptr<SipClient>& client, const SipMessage& request, const CallKey& key,
    std::string_view method, SharedTransport reply_target);

// Sends a re-INVITE offering `sdp`; on a 2xx the dialog takes the offer as its local
// SDP, the answer as its remote SDP, the timer and the held flag.
asio::awaitable<std::expected<void, std::string>> send_reinvite(std::string sdp,
                                                                std::shared_ptr<SipClient> client,
                                                                CallKey key, bool held);

}  // namespace vyn::sip
