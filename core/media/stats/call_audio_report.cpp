#include "core/media/stats/call_audio_report.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace vyn::media {

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t floored_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

std::uint64_t capped(std::uint64_t v) { return std::min(v, kAudioReportCounterCap); }

// One scalar value starting at `at`: its byte length, and whether it is Unicode white space.
struct Scalar {
  std::size_t length = 1;
  bool white_space = false;
};

Scalar scalar_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 1;
  if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
  } else if (lead >= 0xE0) {
    length = 3;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  }
  if (lead >= 0xF5 || (lead >= 0x80 && lead < 0xC2) || at + length > text.size()) return {1, false};
  std::uint32_t cp = length == 1 ? lead : (length == 2 ? lead & 0x1Fu : length == 3 ? lead & 0x0Fu : lead & 0x07u);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return {1, false};
    cp = (cp << 6) | (next & 0x3Fu);
  }
  const bool white = (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
                     (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
                     cp == 0x205F || cp == 0x3000;
  return {length, white};
}

}  // namespace

std::optional<std::string> clip_text_120(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view all(*text);
  std::vector<std::pair<std::size_t, Scalar>> scalars;
  for (std::size_t at = 0; at < all.size();) {
    const auto scalar = scalar_at(all, at);
    scalars.emplace_back(at, scalar);
    at += scalar.length;
  }
  std::size_t first = 0;
  std::size_t last = scalars.size();
  while (first < last && scalars[first].second.white_space) ++first;
  while (last > first && scalars[last - 1].second.white_space) --last;
  if (first == last) return std::nullopt;
  last = std::min(last, first + 120);
  const std::size_t begin = scalars[first].first;
  const std::size_t end = scalars[last - 1].first + scalars[last - 1].second.length;
  return std::string(all.substr(begin, end - begin));
}

CallAudioReport build_call_audio_report(const MediaStatsSnapshot& snapshot, const SessionAudioFacts& audio) {
  const std::uint64_t extra_paced = floored_sub(audio.frames_paced, audio.frames_paced_on_hold);
  const std::uint64_t extra_dropped = floored_sub(audio.frames_dropped, audio.frames_dropped_on_hold);
  CallAudioReport report;
  const std::uint64_t produced = capped(saturating_add(snapshot.capture_frames_produced, extra_dropped));
  report.captureFramesProduced = produced;
  report.captureFramesPushed = capped(snapshot.capture_frames_pushed);
  report.captureFramesPaced = std::min(saturating_add(snapshot.capture_frames_paced, extra_paced), produced);
  report.captureFramesDropped = capped(saturating_add(snapshot.capture_frames_dropped, extra_dropped));
  report.txTicks = capped(snapshot.tx_active_ticks);
  report.txSilenceFrames = capped(snapshot.tx_silence_frames);
  report.rxFrames = capped(snapshot.rx_audio_frames);
  report.playoutUnderruns = capped(snapshot.playout_underruns);
  report.plcFrames = capped(snapshot.plc_frames);
  if (audio.device_sample_rate) report.deviceSampleRate = capped(*audio.device_sample_rate);
  if (audio.device_block_frames) report.deviceBlockFrames = capped(*audio.device_block_frames);
  report.inputDevice = clip_text_120(audio.input_device);
  report.outputDevice = clip_text_120(audio.output_device);
  report.inputRole = clip_text_120(audio.input_role);
  report.outputRole = clip_text_120(audio.output_role);
  return report;
}

}  // namespace vyn::media
