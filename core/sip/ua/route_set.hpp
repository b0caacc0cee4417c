#pragma once

// A dialog's route set: the proxies that asked, by Record-Route, to stay on the path of
// every later request of the dialog. Each entry is one name-addr as the proxy wrote it
// ("<sip:192.0.2.1;lr;ftag=x>"), in the order the requests of this side pass them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sip/message.hpp"

namespace vyn::sip {

// Every Record-Route value of the headers, in order, a header holding several
// comma-separated values counting as several.
std::vector<std::string> record_route_values(const SipHeaders& headers);

// Ours as the callee: the request's Record-Route values in order.
std::vector<std::string> callee_route_set(const SipHeaders& invite_headers);
// Ours as the caller: the 2xx's Record-Route values in reverse.
std::vector<std::string> caller_route_set(const SipHeaders& response_headers);

// A request inside a dialog: the remote target is its Request-URI and the whole route set
// its Route headers, in order, after Max-Forwards. Every route is taken for a loose router
// (";lr"): the strict routing of the first SIP version is not spoken.
SipMessage new_routed_request(SipMethod method, const std::string& remote_target,
                              const std::vector<std::string>& route_set, SipHeaders headers,
                              std::optional<std::string> body);

// Where a SIP URI points: its host (IPv6 without brackets) and port (5061 for sips: or
// ";transport=tls" when it names none, else 5060).
struct UriHop {
    std::string host;
    std::uint16_t port = 5060;
};
std::optional<UriHop> uri_hop(std::string_view uri);

// The first hop of a request built by new_routed_request: its first Route; nothing for
// a request without Route, which goes to the transport's peer.
std::optional<UriHop> request_next_hop(const SipMessage& request);

}  // namespace vyn::sip
