#pragma once

// What the ring watch and the ringback thread read from the engine, behind a small
// view so their steps can be driven by a test.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/engine/softphone_engine.hpp"

namespace vyn::audio {

struct RingCallView {
    engine::CallState state = engine::CallState::idle;
    engine::RingbackKind ringback = engine::RingbackKind::none;
};

struct RingMediaView {
    std::uint64_t packets_sent = 0;
    std::uint64_t packets_received = 0;
};

class RingEngineView {
  public:
    virtual ~RingEngineView() = default;
    virtual std::optional<std::string> current_call_id() = 0;
    // None: the call is gone.
    virtual std::optional<RingCallView> call(std::string_view call_id) = 0;
    // None: the call has no media session.
    virtual std::optional<RingMediaView> media(std::string_view call_id) = 0;
};

using SharedRingEngineView = std::shared_ptr<RingEngineView>;

SharedRingEngineView engine_ring_view(engine::SharedEngine engine);

}  // namespace vyn::audio
