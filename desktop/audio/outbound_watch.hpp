#pragma once

// The watch that binds a dialled call's warm microphone as soon as the engine names
// the call. The backend owns the one watch thread: a new watch replaces the one
// before, and closing the backend stops and joins it, so no watch outlives it.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "core/engine/softphone_engine.hpp"
#include "core/runtime/named_thread.hpp"
#include "desktop/audio/call_audio_entry.hpp"
#include "desktop/audio/capture_shared.hpp"

namespace vyn::audio {

inline constexpr std::string_view kOutboundWatchThreadName = "softphone-audio-outbound-watch";

struct OutboundWatchTiming {
    std::chrono::milliseconds budget{120000};
    std::chrono::milliseconds poll{5};
};

// Binds the prepared microphone to the first current call id that differs from the
// one current when the dial began.
class OutboundWatch {
  public:
    OutboundWatch(std::optional<std::string> previous_call_id, std::shared_ptr<CaptureSlot> capture_slot,
                  Instant started, OutboundWatchTiming timing = {});

    bool expired(Instant now) const { return now >= deadline_; }
    // One look with the engine's current call id; true once the capture was bound
    // (the watch is over).
    bool look(const std::optional<std::string>& current_call_id,
              const std::function<engine::SharedMediaBridge()>& bridge);

  private:
    std::optional<std::string> previous_;
    std::shared_ptr<CaptureSlot> capture_slot_;
    Instant deadline_;
};

// The watch's thread body on the engine: looks every poll period until it bound the
// capture, its budget is spent or it is asked to stop.
void outbound_watch_thread(std::stop_token stop, std::optional<std::string> previous_call_id,
                           engine::SharedEngine engine, std::shared_ptr<CaptureSlot> capture_slot,
                           OutboundWatchTiming timing = {});

// The backend's watch thread. Lock: the slot's own, taken alone; a replaced or
// closed watch is joined after it is released.
class OutboundWatchSlot {
  public:
    OutboundWatchSlot() = default;
    OutboundWatchSlot(const OutboundWatchSlot&) = delete;
    OutboundWatchSlot& operator=(const OutboundWatchSlot&) = delete;
    ~OutboundWatchSlot() { close(); }

    // Starts a watch in place of the one before (which is stopped and joined). False
    // once closed, or when the thread cannot be created: the warm-up goes on without.
    bool start(std::optional<std::string> previous_call_id, engine::SharedEngine engine,
               std::shared_ptr<CaptureSlot> capture_slot, OutboundWatchTiming timing);
    // Stops and joins the running watch; a later dial starts one again.
    void stop();
    // Stops and joins the running watch; no watch starts afterwards.
    void close();

  private:
    std::mutex mutex_;
    bool closed_ = false;                         // under mutex_
    std::optional<runtime::NamedThread> thread_;  // under mutex_
};

}  // namespace vyn::audio
