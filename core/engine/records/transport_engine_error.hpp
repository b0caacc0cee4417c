#pragma once

#include "core/engine/records/engine_error.hpp"
#include "core/sip/transport_error.hpp"

namespace vyn::engine {

// A transport failure carried unchanged as the engine operation's error.
inline EngineError transport_engine_error(sip::TransportError error) {
    return EngineError::wrap(std::move(error), [](const sip::TransportError& e) { return sip::transport_error_text(e); });
}

}  // namespace vyn::engine
