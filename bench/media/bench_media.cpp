// Per-frame and per-packet costs of the media path, and a check that the steady-state
// send and receive paths make no heap allocation.

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

#include "bench/media/counting_allocator.hpp"
#include "bench/media/started_media.hpp"
#include "core/media/audio_send_task.hpp"
#include "core/media/playout_queue.hpp"
#include "core/media/receive_decoding.hpp"
#include "core/media/receive_path.hpp"
#include "core/media/rtp_packet.hpp"
#include "core/media/voice_codec_state.hpp"

namespace vyn::media {
namespace {

using Bytes = std::vector<std::uint8_t>;

PcmFrame tone(std::uint64_t frame) {
  PcmFrame f{};
  for (std::size_t i = 0; i < f.size(); ++i) {
    f[i] = static_cast<std::int16_t>(9000 * std::sin(2 * std::numbers::pi * 440 * (frame * 320 + i) / 16000.0));
  }
  return f;
}

// The codec state lives outside the loop, so set-up done in the first pass is reused and the
// figure settles on steady encoding of one repeated frame.
void BM_EncodeFrame(benchmark::State& state, sdp::VoiceCodec codec) {
  VoiceCodecState codec_state;
  EncodedPayload out{};
  const PcmFrame frame = tone(0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(encode_voice_frame(codec, frame, codec_state, out));
  }
}
BENCHMARK_CAPTURE(BM_EncodeFrame, g711_with_filter, sdp::VoiceCodec::Pcmu);
BENCHMARK_CAPTURE(BM_EncodeFrame, opus, sdp::VoiceCodec::Opus);

// Encodes fifty consecutive frames, one second of tone, before the timed loop, which then replays
// them in a ring. Encoder and decoder have separate states, as two ends of a call would.
void BM_DecodeFrame(benchmark::State& state, sdp::VoiceCodec codec) {
  VoiceCodecState encoder;
  EncodedPayload encoded{};
  std::vector<Bytes> packets;
  for (std::uint64_t f = 0; f < 50; ++f) {
    const auto size = encode_voice_frame(codec, tone(f), encoder, encoded);
    // The encode buffer is reused for every frame, and only its first *size bytes belong to this
    // packet.
    packets.emplace_back(encoded.begin(), encoded.begin() + static_cast<std::ptrdiff_t>(*size));
  }
  VoiceCodecState decoder;
  std::vector<std::int16_t> out;
  out.reserve(8192);
  std::uint16_t seq = 0;
  for (auto _ : state) {
    // Clearing keeps the reserved capacity, so the buffer does not reallocate while a decoded
    // packet fits in 8192 samples.
    out.clear();
    // The sequence number before this one is computed as int and cast back to 16 bits, so it also
    // holds at the wrap: for seq 0 it is 65535.
    benchmark::DoNotOptimize(decode_audio_packet(decoder, codec, seq, packets[seq % packets.size()],
                                                 static_cast<std::uint16_t>(seq - 1), true, out));
    ++seq;
  }
}
BENCHMARK_CAPTURE(BM_DecodeFrame, g711_with_filter, sdp::VoiceCodec::Pcmu);
BENCHMARK_CAPTURE(BM_DecodeFrame, opus, sdp::VoiceCodec::Opus);

void BM_RtpBuild(benchmark::State& state) {
  Bytes datagram(12 + 160);
  const Bytes payload(160, 0xD5);
  std::uint16_t seq = 0;
  for (auto _ : state) {
    // Initialisers run left to right, so the timestamp sees seq already incremented: the first
    // packet has sequence 0 and timestamp 160.
    write_rtp_header({.payload_type = 8, .sequence = seq++, .timestamp = seq * 160u, .ssrc = 7}, datagram);
    std::copy(payload.begin(), payload.end(), datagram.begin() + 12);
    benchmark::DoNotOptimize(datagram.data());
  }
}
BENCHMARK(BM_RtpBuild);

void BM_RtpParse(benchmark::State& state) {
  Bytes datagram(12 + 160, 0xD5);
  // Overwrites the first 12 bytes of the fill. Left at 0xD5, the first byte would carry version
  // bits 3 instead of RTP's 2.
  write_rtp_header({.payload_type = 8, .sequence = 1, .timestamp = 160, .ssrc = 7}, datagram);
  for (auto _ : state) {
    benchmark::DoNotOptimize(parse_rtp_packet(datagram));
  }
}
BENCHMARK(BM_RtpParse);

void BM_PlayoutPushPull(benchmark::State& state) {
  PlayoutQueue queue(60);
  const std::vector<float> frame(320, 0.25f);
  std::array<float, 320> out{};
  Instant now{};
  // Three frames are queued ahead of the loop. Each pass then pushes 320 samples and asks for 320,
  // so the backlog should stay level instead of running dry or growing.
  for (int i = 0; i < 3; ++i) queue.push(frame, now);
  for (auto _ : state) {
    now += std::chrono::milliseconds(20);
    queue.push(frame, now);
    queue.take(out, false, now);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_PlayoutPushPull);

// One send tick that takes a captured frame, encodes it and builds the packet; the
// frame's hand-over by the audio backend is outside the measurement.
void BM_SendPathPerPacket(benchmark::State& state, sdp::VoiceCodec codec, std::uint8_t payload_type) {
  auto shared = bench::started_media(codec, payload_type);
  AudioSender sender(shared);
  const PcmFrame frame = tone(0);
  // Time is simulated: it moves 20 ms per pass however fast the loop runs, so the sender sees a
  // regular packet rhythm.
  Instant now{};
  std::uint64_t allocations = 0;
  std::uint64_t measured = 0;
  std::uint64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    (void)shared->capture_queue.try_send(CaptureFrame{std::vector<std::int16_t>(frame.begin(), frame.end()), 0, 0});
    now += std::chrono::milliseconds(20);
    state.ResumeTiming();
    // Counting starts after the captured frame's vector has been allocated and queued, so that
    // allocation is not charged to the send path. The object goes out of scope at the end of the
    // pass, which switches counting off before the next frame is built.
    bench::AllocationCount count;
    benchmark::DoNotOptimize(sender.tick(now));
    sender.on_sent(now);
    // Passes 1 to 10 are left out and the 11th is the first counted. A run of ten passes or fewer
    // measures nothing, hence the zero check before the division below.
    if (++n > 10) {  // after the encoder and buffers exist
      allocations += count.allocations();
      ++measured;
    }
  }
  state.counters["allocs_per_packet"] = measured ? static_cast<double>(allocations) / measured : 0.0;
  // The total is tested, not the average, so a single allocation in any counted pass fails the
  // run.
  if (allocations != 0) state.SkipWithError("heap allocation on the steady-state send path");
}
BENCHMARK_CAPTURE(BM_SendPathPerPacket, g711, sdp::VoiceCodec::Pcmu, 0);
BENCHMARK_CAPTURE(BM_SendPathPerPacket, opus, sdp::VoiceCodec::Opus, 111);

// One received datagram from the peer through the filter, tracking, decoding and playout.
void BM_ReceivePathPerPacket(benchmark::State& state, sdp::VoiceCodec codec, std::uint8_t payload_type) {
  auto shared = bench::started_media(codec, payload_type);
  ReceivePath path(shared, Instant{});
  VoiceCodecState encoder;
  EncodedPayload encoded{};
  std::vector<Bytes> packets;
  for (std::uint64_t f = 0; f < 50; ++f) {
    const auto size = encode_voice_frame(codec, tone(f), encoder, encoded);
    // Reserves 12 header bytes in front of the payload; the timed loop fills them in on each
    // replay, because sequence and timestamp must move on while the payload repeats.
    Bytes datagram(12);
    datagram.insert(datagram.end(), encoded.begin(), encoded.begin() + static_cast<std::ptrdiff_t>(*size));
    packets.push_back(std::move(datagram));
  }
  // The same address and port that started_media negotiates, so the datagrams come from the
  // expected source. No socket is involved.
  const asio::ip::udp::endpoint peer{asio::ip::make_address("127.0.0.1"), 4000};
  std::array<float, 320> out{};
  Instant now{};
  std::uint16_t seq = 0;
  std::uint64_t allocations = 0;
  std::uint64_t measured = 0;
  for (auto _ : state) {
    Bytes& datagram = packets[seq % packets.size()];
    write_rtp_header({.payload_type = payload_type, .sequence = seq, .timestamp = seq * 960u, .ssrc = 9}, datagram);
    now += std::chrono::milliseconds(20);
    {
      bench::AllocationCount count;
      path.handle_datagram(datagram, peer, now);
      shared->playout.take(out, false, now);
      // Sequences 0 to 10 are warm-up and 11 is the first counted; after the 16-bit wrap the same
      // eleven values are left out again.
      if (seq > 10) {
        allocations += count.allocations();
        ++measured;
      }
    }
    ++seq;
  }
  state.counters["allocs_per_packet"] = measured ? static_cast<double>(allocations) / measured : 0.0;
  if (allocations != 0) state.SkipWithError("heap allocation on the steady-state receive path");
}
BENCHMARK_CAPTURE(BM_ReceivePathPerPacket, g711, sdp::VoiceCodec::Pcmu, 0);
BENCHMARK_CAPTURE(BM_ReceivePathPerPacket, opus, sdp::VoiceCodec::Opus, 111);

}  // namespace
}  // namespace vyn::media
