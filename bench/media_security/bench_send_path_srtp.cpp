// The whole send tick (capture frame to packet) with and without SRTP, for the budget
// that protection may add: at most half of the cleartext path.

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

#include "bench/media/started_media.hpp"
#include "core/media/audio_send_task.hpp"
#include "core/media/media_session.hpp"
#include "core/media/srtp/srtp_state.hpp"

namespace vyn::media {
namespace {

// Cleartext and SRTP runs differ only in the contexts installed here, so the difference between
// their times is the cost of protection.
std::shared_ptr<MediaShared> shared_for(sdp::VoiceCodec codec, std::uint8_t payload_type, bool srtp) {
  auto shared = bench::started_media(codec, payload_type);
  if (srtp) {
    account::SrtpKeyingMaterial key;
    // A 16-byte master key and a 14-byte salt are the AES-128 sizes of SRTP; the fixed fill keeps
    // runs repeatable.
    key.master_key.assign(16, 0x42);
    key.master_salt.assign(14, 0x24);
    (void)install_srtp_contexts(shared->srtp, key);
  }
  return shared;
}

void BM_SendTick(benchmark::State& state, sdp::VoiceCodec codec, std::uint8_t payload_type, bool srtp) {
  auto shared = shared_for(codec, payload_type, srtp);
  AudioSender sender(shared);
  std::vector<std::int16_t> frame(320);
  for (std::size_t i = 0; i < frame.size(); ++i) {
    frame[i] = static_cast<std::int16_t>(9000 * std::sin(2 * std::numbers::pi * 440 * static_cast<double>(i) / 16000.0));
  }
  Instant now{};
  for (auto _ : state) {
    // The pause keeps the copy of the frame into the queue out of the measured tick. Each tick
    // needs a fresh captured frame, so this cannot move out of the loop.
    state.PauseTiming();
    (void)shared->capture_queue.try_send(CaptureFrame{frame, 0, 0});
    now += std::chrono::milliseconds(20);
    state.ResumeTiming();
    benchmark::DoNotOptimize(sender.tick(now));
    sender.on_sent(now);
  }
  const auto stats = shared->stats.with([](const MediaStatsSnapshot& s) { return s; });
  // The result of installing the contexts is ignored above, so this check catches a failed set-up:
  // with no packet protected, the run would report cleartext cost under an SRTP name.
  if (srtp && stats.srtp_protected == 0) state.SkipWithError("no packet was protected");
}
BENCHMARK_CAPTURE(BM_SendTick, g711_clear, sdp::VoiceCodec::Pcma, 8, false);
BENCHMARK_CAPTURE(BM_SendTick, g711_srtp, sdp::VoiceCodec::Pcma, 8, true);
BENCHMARK_CAPTURE(BM_SendTick, opus_clear, sdp::VoiceCodec::Opus, 111, false);
BENCHMARK_CAPTURE(BM_SendTick, opus_srtp, sdp::VoiceCodec::Opus, 111, true);

}  // namespace
}  // namespace vyn::media
