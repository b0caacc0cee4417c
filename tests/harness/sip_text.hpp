/*
 * Builds a SIP request as plain text and cuts the first line out of a message, so a test can send
 * one and compare the status line of what comes back.
 */
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace vyn::test {

// A hand-made out-of-dialog request with the headers a SIP server insists on.
inline std::string sip_request(std::string_view method, std::string_view request_uri,
                               std::string_view transport, std::uint16_t target_port,
                               std::string_view extra_headers = {}) {
    // Extra headers land directly before Content-Length, so each must end in its own CRLF.
    return fmt::format(
        "{0} {1} SIP/2.0\r\n"
        "Via: SIP/2.0/{2} 127.0.0.1:9;rport;branch=z9hG4bK-{0}-{3}\r\n"
        "Max-Forwards: 70\r\n"
        "From: <sip:alice@127.0.0.1>;tag=harness\r\n"
        "To: <sip:alice@127.0.0.1:{3}>\r\n"
        "Call-ID: harness-{0}-{2}-{3}\r\n"
        "CSeq: 1 {0}\r\n"
        "Contact: <sip:alice@127.0.0.1:9>\r\n"
        "{4}"
        "Content-Length: 0\r\n\r\n",
        method, request_uri, transport, target_port, extra_headers);
}

// A message without a CRLF comes back whole.
inline std::string status_line(std::string_view message) {
    return std::string(message.substr(0, message.find("\r\n")));
}

}  // namespace vyn::test
