#pragma once

#include <optional>
#include <string>

#include "core/engine/softphone_engine.hpp"
#include "desktop/audio/playout_source.hpp"

namespace vyn::audio {

// A call's far-end frames from its media session in the engine. The session's queue
// counts its own underruns; the pulls are also counted in the call's AudioShared
// (frames taken, silent pulls, underrun events at most one per 15 ms while the call
// is neither held nor on remote hold, the depth left).
class EngineFarEnd final : public FarEndPull {
  public:
    EngineFarEnd(engine::SharedEngine engine, std::string call_id, std::shared_ptr<AudioShared> counters);
    std::optional<std::string> pull(FarEndFrame& out) override;

  private:
    engine::SharedEngine engine_;
    std::string call_id_;
    std::shared_ptr<AudioShared> counters_;
    bool primed_ = false;
    std::optional<runtime::MonotonicClock::time_point> last_event_;
};

}  // namespace vyn::audio
