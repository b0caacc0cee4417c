#pragma once

#include "core/json/record.hpp"
#include "core/media/stats/media_stats_snapshot.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vyn::media {

// The largest value any counter of the report carries.
inline constexpr std::uint64_t kAudioReportCounterCap = 2147483647;

// The device facts the call-audio thread stores in the session at every poll, with the
// frames it paced and dropped (kept behind the session's audio lock).
struct SessionAudioFacts {
  std::optional<std::uint64_t> device_sample_rate;
  std::optional<std::uint64_t> device_block_frames;
  std::optional<std::string> input_device;
  std::optional<std::string> output_device;
  std::optional<std::string> input_role;
  std::optional<std::string> output_role;
  std::uint64_t frames_paced = 0;
  std::uint64_t frames_dropped = 0;
  std::uint64_t frames_paced_on_hold = 0;
  std::uint64_t frames_dropped_on_hold = 0;
};

// The `media` member of a quality report; absent members are left out of the JSON.
struct CallAudioReport {
  std::optional<std::uint64_t> captureFramesProduced;
  std::optional<std::uint64_t> captureFramesPushed;
  std::optional<std::uint64_t> captureFramesPaced;
  std::optional<std::uint64_t> captureFramesDropped;
  std::optional<std::uint64_t> txTicks;
  std::optional<std::uint64_t> txSilenceFrames;
  std::optional<std::uint64_t> rxFrames;
  std::optional<std::uint64_t> playoutUnderruns;
  std::optional<std::uint64_t> plcFrames;
  std::optional<std::uint64_t> deviceSampleRate;
  std::optional<std::uint64_t> deviceBlockFrames;
  std::optional<std::string> inputDevice;
  std::optional<std::string> outputDevice;
  std::optional<std::string> inputRole;
  std::optional<std::string> outputRole;
  bool operator==(const CallAudioReport&) const = default;
};

// Trimmed of Unicode white space at both ends and cut to 120 characters (never inside
// one); absent for absent or blank input.
std::optional<std::string> clip_text_120(const std::optional<std::string>& text);

// The report from a snapshot and the backend's record: the backend's frames outside a
// hold are added in, sums saturate and every counter stops at 2147483647.
CallAudioReport build_call_audio_report(const MediaStatsSnapshot& snapshot, const SessionAudioFacts& audio);

inline auto json_describe(json::tag_t<CallAudioReport>) {
  using T = CallAudioReport;
  return json::record<T>(
      "CallAudioReport", json::optional("captureFramesProduced", &T::captureFramesProduced).omitted_when_absent(),
      json::optional("captureFramesPushed", &T::captureFramesPushed).omitted_when_absent(),
      json::optional("captureFramesPaced", &T::captureFramesPaced).omitted_when_absent(),
      json::optional("captureFramesDropped", &T::captureFramesDropped).omitted_when_absent(),
      json::optional("txTicks", &T::txTicks).omitted_when_absent(),
      json::optional("txSilenceFrames", &T::txSilenceFrames).omitted_when_absent(),
      json::optional("rxFrames", &T::rxFrames).omitted_when_absent(),
      json::optional("playoutUnderruns", &T::playoutUnderruns).omitted_when_absent(),
      json::optional("plcFrames", &T::plcFrames).omitted_when_absent(),
      json::optional("deviceSampleRate", &T::deviceSampleRate).omitted_when_absent(),
      json::optional("deviceBlockFrames", &T::deviceBlockFrames).omitted_when_absent(),
      json::optional("inputDevice", &T::inputDevice).omitted_when_absent(),
      json::optional("outputDevice", &T::outputDevice).omitted_when_absent(),
      json::optional("inputRole", &T::inputRole).omitted_when_absent(),
      json::optional("outputRole", &T::outputRole).omitted_when_absent());
}

}  // namespace vyn::media
