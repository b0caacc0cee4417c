#pragma once

#include <optional>
#include <string>

namespace vyn::media {

// The session's handle on the audio side: the call it belongs to and the microphone the
// engine resolved when the call was set up (none when no device answered in time). Frames
// themselves move through the media bridge and the far-end pull, never through it.
struct CallAudioBinding {
  std::string call_id;
  std::optional<std::string> input_device;
  bool operator==(const CallAudioBinding&) const = default;
};

}  // namespace vyn::media
