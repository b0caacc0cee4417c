/*
 * Hands out a call's session by id and joins it with a device-open report that may come before it.
 * insert() picks up the waiting report, and note_device_open_for_call() marks a registered session
 * directly or else leaves the report behind.
 */
#include "core/media/media_registry.hpp"

namespace vyn::media {
namespace {

void mark_capture_ready(MediaSession& session, Instant at) {
  session.shared->timing_marks.with(
      [&](MediaTimingMarks& marks) { MediaTimingMarks::set_once(marks.capture_ready, at); });
}

}  // namespace

void MediaSessionRegistry::insert(const std::string& call_id, std::shared_ptr<MediaSession> session) {
  MediaSession& registered = *session;
  {
    const std::lock_guard lock(sessions_mutex_);
    // If the map held the last reference to an earlier session, its destructor runs under this
    // lock and must not call the registry.
    sessions_[call_id] = std::move(session);
  }
  std::optional<Instant> waiting;
  {
    const std::lock_guard lock(pending_mutex_);
    if (const auto found = pending_device_open_.find(call_id); found != pending_device_open_.end()) {
      waiting = found->second;
      pending_device_open_.erase(found);
    }
  }
  if (waiting) {
    mark_capture_ready(registered, *waiting);
  }
}

std::shared_ptr<MediaSession> MediaSessionRegistry::remove(std::string_view call_id) {
  const std::lock_guard lock(sessions_mutex_);
  const auto found = sessions_.find(call_id);
  if (found == sessions_.end()) {
    return nullptr;
  }
  // Moved out first, so the erase destroys an empty pointer and not the session.
  auto session = std::move(found->second);
  sessions_.erase(found);
  return session;
}

std::shared_ptr<MediaSession> MediaSessionRegistry::find(std::string_view call_id) const {
  const std::lock_guard lock(sessions_mutex_);
  const auto found = sessions_.find(call_id);
  return found == sessions_.end() ? nullptr : found->second;
}

void MediaSessionRegistry::note_device_open_for_call(std::string_view call_id, Instant at) {
  {
    const std::lock_guard lock(sessions_mutex_);
    if (const auto found = sessions_.find(call_id); found != sessions_.end()) {
      // remove() needs the same lock, so the session stays registered while it is marked.
      mark_capture_ready(*found->second, at);  // map, then timing marks
      return;
    }
  }
  const std::lock_guard lock(pending_mutex_);
  pending_device_open_.insert_or_assign(std::string(call_id), at);
}

}  // namespace vyn::media
