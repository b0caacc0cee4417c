#pragma once

#include <string>

#include "core/sip/message.hpp"

namespace vyn::sip {

// Wire text of a message. A Content-Length header in the list is written as it is;
// without one, the body's true length is added. CR, LF and NUL inside the start line,
// a header name or a header value are written as blanks so that no value can start a
// header line of its own.
std::string serialize_sip_message(const SipMessage& message);

}  // namespace vyn::sip
