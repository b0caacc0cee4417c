#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/sip/message.hpp"
#include "core/sip/ua/client.hpp"

namespace vyn::sip {

// Every response copies every Via of the request in order (a proxy's Via included), so
// that it can travel back along the request's path.

// Vias, first From, To, Call-ID and CSeq, Contact when asked, User-Agent. To is copied
// untagged; Via names are kept as received (a compact "v" is written "Via").
std::string build_response_text(SipClient& client, const SipHeaders& request, std::uint16_t status,
                                std::string_view reason, bool with_contact);

using ExtraHeaders = std::vector<std::pair<std::string, std::string>>;

// build_response_text without Contact, traced with the status and sent on `transport`;
// the extra headers go before User-Agent.
void send_response(SipClient& client, const SipHeaders& request, std::uint16_t status,
                   std::string_view reason, SharedTransport transport,
                   const ExtraHeaders& extra = {});

// Vias, From, To, Call-ID, CSeq and User-Agent; traced and sent.
void send_response_top_via(SipClient& client, const SipHeaders& request, std::uint16_t status,
                           std::string_view reason, SharedTransport transport);

// A response inside a dialog: Vias, From, To (kept when tagged, else built from `tag`
// and `uri`), Call-ID, CSeq, Contact below 300, the extra headers, User-Agent, body.
std::string build_dialog_response(SipClient& client, const SipHeaders& request,
                                  const std::optional<std::string>& tag, std::string_view uri,
                                  std::uint16_t status, std::string_view reason,
                                  const ExtraHeaders& extra,
                                  const std::optional<std::string>& body);

// A 100 or 180 to the stored INVITE of the dialog under `key`, with the dialog's tag.
// Errors: "unknown call", "no stored INVITE".
std::expected<void, std::string> send_provisional_response(SipClient& client, const CallKey& key,
                                                           std::uint16_t status,
                                                           std::string_view reason,
                                                           SharedTransport transport);

// The To value of a response sent with our local tag.
std::string local_tag_header(const SipClient& client, const SipHeaders& request,
                             std::string_view tag);

// 200 "OK": Vias, From, To, Call-ID, CSeq rebuilt, the extra headers, User-Agent.
void send_ok_response(SipClient& client, const SipHeaders& request, SharedTransport transport,
                      const ExtraHeaders& extra = {});

}  // namespace vyn::sip
