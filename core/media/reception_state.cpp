#include "core/media/reception_state.hpp"

namespace vyn::media {

TrackingOutcome track_rtp_packet(RtpReceptionState& state, std::uint16_t sequence, std::uint32_t ssrc, bool on_hold,
                                 bool paused) {
  TrackingOutcome outcome;
  const std::uint32_t remote = state.remote_ssrc.load();
  if (ssrc != remote && remote != 0 && state.started.load()) {
    const std::uint32_t previous = state.candidate_ssrc.exchange(ssrc);
    const std::uint32_t count = previous != ssrc ? 1 : state.candidate_count.load() + 1;
    state.candidate_count.store(count);
    if (count < 3) {
      return outcome;
    }
    state.started.store(false);
    state.received.store(0);
    state.cycles.store(0);
    state.excused.store(0);
    state.excuse_next_gap.store(false);
    outcome.restarted = true;
  }
  bool excused = on_hold || paused;
  if (!on_hold && !paused) {
    outcome.excuse_consumed = state.excuse_next_gap.exchange(false);
    excused = outcome.excuse_consumed;
  }
  state.candidate_count.store(0);
  state.remote_ssrc.store(ssrc);
  state.received.fetch_add(1);
  if (!state.started.exchange(true)) {
    state.base_sequence.store(sequence);
    state.highest_sequence.store(sequence);
    return outcome;
  }
  const std::uint32_t highest = state.highest_sequence.load();
  const auto low = static_cast<std::uint16_t>(highest);
  std::uint16_t cycles = state.cycles.load();
  if (low > sequence && low - sequence >= 32769) {
    ++cycles;
    state.cycles.store(cycles);
  }
  const std::uint32_t extended = (static_cast<std::uint32_t>(cycles) << 16) | sequence;
  const auto behind = static_cast<std::uint16_t>(low - sequence);
  if (extended > highest || behind > 32768) {
    if (excused && extended > highest + 1) {
      state.excused.fetch_add(extended - highest - 1);
    }
    state.highest_sequence.store(extended);
  }
  return outcome;
}

std::uint64_t packets_lost(const RtpReceptionState& state) {
  if (!state.started.load()) {
    return 0;
  }
  const std::uint64_t expected =
      static_cast<std::uint64_t>(state.highest_sequence.load()) - state.base_sequence.load() + 1;
  const std::uint64_t accounted = static_cast<std::uint64_t>(state.received.load()) + state.excused.load();
  return expected > accounted ? expected - accounted : 0;
}

}  // namespace vyn::media
