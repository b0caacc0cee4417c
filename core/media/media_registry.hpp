#pragma once

// The engine's media sessions by call id, and the device-open reports that arrived
// before their call's session was registered. Lock order: the session map, then a
// session's timing marks; the map and the pending map are never held together.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/media/media_session.hpp"

namespace vyn::media {

class MediaSessionRegistry {
 public:
  // Registers the session under the call id (releasing an earlier one there), then
  // applies a device-open report that was waiting for it.
  void insert(const std::string& call_id, std::shared_ptr<MediaSession> session);
  // The session's reference, removed from the map; null when there is none.
  std::shared_ptr<MediaSession> remove(std::string_view call_id);
  std::shared_ptr<MediaSession> find(std::string_view call_id) const;

  // The audio backend's report that the microphone opened for the call. Always succeeds.
  void note_device_open_for_call(std::string_view call_id, Instant at);

 private:
  mutable std::mutex sessions_mutex_;
  std::map<std::string, std::shared_ptr<MediaSession>, std::less<>> sessions_;
  std::mutex pending_mutex_;
  std::map<std::string, Instant, std::less<>> pending_device_open_;
};

}  // namespace vyn::media
