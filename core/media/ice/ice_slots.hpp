#pragma once

#include "core/account/turn_config.hpp"
#include "core/media/ice/ice_candidate.hpp"

#include <mutex>
#include <optional>

namespace vyn::media {

// The engine's two ICE slots. Each mutex is held only to copy or replace the value and
// never while the other is held or while a gather runs.
struct TurnConfigSlot {
  mutable std::mutex mutex;
  std::optional<account::TurnConfig> value;

  std::optional<account::TurnConfig> copy() const {
    std::lock_guard lock(mutex);
    return value;
  }
  void install(account::TurnConfig config) {
    std::lock_guard lock(mutex);
    value = std::move(config);
  }
};

struct IceReportSlot {
  mutable std::mutex mutex;
  std::optional<IceGatherReport> value;

  std::optional<IceGatherReport> copy() const {
    std::lock_guard lock(mutex);
    return value;
  }
  void replace(IceGatherReport report) {
    std::lock_guard lock(mutex);
    value = std::move(report);
  }
};

}  // namespace vyn::media
