#pragma once

#include <string>

#include "core/engine/engine_core.hpp"

namespace vyn::engine {

// The one local address a call announces (SDP c= and o=, RTCP CNAME, ICE host
// candidate): the one toward where the account's SIP traffic goes, as the current
// transport reaches it; without a transport, the public probe's.
std::string call_media_address(const EngineCore& engine);

}  // namespace vyn::engine
