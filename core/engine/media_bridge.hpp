#pragma once

// Where a microphone capture hands its 16 kHz frames to a call's media session. The
// engine core serves it; the audio side holds it through CaptureTarget.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/engine/engine_core.hpp"

namespace vyn::engine {

class MediaBridge {
  public:
    virtual ~MediaBridge() = default;
    // Offers one 320-sample frame to the call's session without waiting; the refusal
    // text otherwise (the caller adds its own prefix).
    virtual std::expected<void, std::string> media_bridge_push(std::string_view call_id,
                                                               std::span<const std::int16_t> frame) = 0;
    // The call's microphone delivers; never fails.
    virtual void media_bridge_note_device_open(std::string_view call_id) = 0;
};

using SharedMediaBridge = std::shared_ptr<MediaBridge>;

// The engine seen as a media bridge; keeps the engine alive while held.
SharedMediaBridge engine_media_bridge(SharedEngine engine);

// The bridge's push on an engine: a frame for a call without a session leaves its
// instant in pending_capture_frames and reads "no media session for call <id>".
std::expected<void, std::string> media_bridge_push(EngineCore& engine, std::string_view call_id,
                                                   std::span<const std::int16_t> frame);

// Stamps the device-open instant on the call's session (the first stamp stays), or
// keeps it for a session that starts later.
void note_device_open_for_call(EngineCore& engine, std::string_view call_id);

}  // namespace vyn::engine
