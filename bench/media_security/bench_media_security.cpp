// Per-packet costs of SRTP and SRTCP for 20 ms packets, of the RTCP report, and of the
// statistics updates the media tasks make for every packet.

#include <benchmark/benchmark.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <cstdlib>
#include <mutex>

#include "core/media/rtcp/interarrival_jitter.hpp"
#include "core/media/rtcp/rtcp_reporter.hpp"
#include "core/media/srtp/srtcp.hpp"
#include "core/media/srtp/srtp_protect.hpp"
#include "core/media/stats/media_stats_json.hpp"
#include "core/media/stats/media_stats_snapshot.hpp"

namespace vyn::media {
namespace {

// OpenSSL's own heap calls, to show that the steady state makes none.
std::atomic<std::uint64_t> openssl_allocations{0};
void* counting_malloc(std::size_t n, const char*, int) {
  openssl_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n);
}
void* counting_realloc(void* p, std::size_t n, const char*, int) {
  openssl_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::realloc(p, n);
}
void counting_free(void* p, const char*, int) { std::free(p); }
const bool hooks_installed = CRYPTO_set_mem_functions(counting_malloc, counting_realloc, counting_free) == 1;

SrtpCryptoContext context(bool rtcp) {
  account::SrtpKeyingMaterial material;
  material.master_key.assign(16, 0x42);
  material.master_salt.assign(14, 0x24);
  return *derive_srtp_keys(material, rtcp);
}

// A 20 ms packet: G.711 carries 160 bytes, Opus at 32 kbit/s about 80.
std::vector<std::uint8_t> packet_of(std::size_t payload, std::uint16_t sequence) {
  std::vector<std::uint8_t> p(12 + payload, 0x55);
  p.reserve(p.size() + kSrtpTagLength);
  const std::uint8_t header[12] = {0x80, 0, static_cast<std::uint8_t>(sequence >> 8), static_cast<std::uint8_t>(sequence),
                                   0,    0, 0,                                        0, 1, 2, 3, 4};
  std::copy(std::begin(header), std::end(header), p.begin());
  return p;
}

void report_openssl_allocations(benchmark::State& state, std::uint64_t before) {
  state.counters["openssl_allocs_per_packet"] =
      benchmark::Counter(static_cast<double>(openssl_allocations.load() - before) / static_cast<double>(state.iterations()));
}

void BM_SrtpProtect(benchmark::State& state) {
  (void)hooks_installed;
  auto ctx = context(false);
  const auto plain = packet_of(static_cast<std::size_t>(state.range(0)), 0);
  auto packet = plain;
  packet.reserve(plain.size() + kSrtpTagLength);
  std::uint16_t sequence = 0;
  (void)srtp_protect(ctx, packet);  // first use sets up the per-thread contexts
  const auto before = openssl_allocations.load();
  for (auto _ : state) {
    packet.assign(plain.begin(), plain.end());
    packet[2] = static_cast<std::uint8_t>(sequence >> 8);
    packet[3] = static_cast<std::uint8_t>(sequence++);
    benchmark::DoNotOptimize(srtp_protect(ctx, packet));
  }
  report_openssl_allocations(state, before);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SrtpProtect)->Arg(160)->Arg(80);

// The cleartext counterpart of the above: the same copy without protection.
void BM_CleartextPacketCopy(benchmark::State& state) {
  const auto plain = packet_of(static_cast<std::size_t>(state.range(0)), 0);
  auto packet = plain;
  for (auto _ : state) {
    packet.assign(plain.begin(), plain.end());
    benchmark::DoNotOptimize(packet.data());
  }
}
BENCHMARK(BM_CleartextPacketCopy)->Arg(160)->Arg(80);

void BM_SrtpUnprotect(benchmark::State& state) {
  auto sender = context(false);
  auto receiver = context(false);
  auto protected_packet = packet_of(static_cast<std::size_t>(state.range(0)), 7);
  (void)srtp_protect(sender, protected_packet);
  auto packet = protected_packet;
  (void)srtp_unprotect(receiver, std::span<std::uint8_t>(packet));
  const auto before = openssl_allocations.load();
  for (auto _ : state) {
    packet.assign(protected_packet.begin(), protected_packet.end());
    benchmark::DoNotOptimize(srtp_unprotect(receiver, std::span<std::uint8_t>(packet)));
  }
  report_openssl_allocations(state, before);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SrtpUnprotect)->Arg(160)->Arg(80);

// One RTCP report as the task sends it every 500 ms: build and SRTCP-protect.
void BM_RtcpReportProtected(benchmark::State& state) {
  auto ctx = context(true);
  RtcpReporter reporter;
  RtcpTickInputs inputs;
  inputs.ssrc = 1;
  inputs.cname = "user@192.0.2.10";
  inputs.packets_sent = 500;
  inputs.remote_ssrc = 2;
  inputs.highest_sequence = 1000;
  inputs.received = 990;
  for (auto _ : state) {
    inputs.highest_sequence += 25;
    inputs.received += 25;
    auto packet = reporter.build(inputs);
    benchmark::DoNotOptimize(srtcp_protect(ctx, packet));
  }
}
BENCHMARK(BM_RtcpReportProtected);

// What the receive path does to the statistics for one accepted RTP packet: one short
// critical section with its counters, plus the jitter estimate.
void BM_StatsUpdatePerReceivedPacket(benchmark::State& state) {
  std::mutex mutex;
  auto stats = new_media_stats(0);
  InterarrivalJitter jitter;
  runtime::MonotonicClock::time_point arrival{};
  std::uint32_t timestamp = 0;
  for (auto _ : state) {
    {
      std::lock_guard lock(mutex);
      stats.rx_datagrams += 1;
      stats.packets_received += 1;
      stats.bytes_received += 172;
      stats.srtp_unprotected += 1;
    }
    arrival += std::chrono::milliseconds(20);
    timestamp += 160;
    jitter.on_packet(timestamp, arrival, 8000);
    benchmark::DoNotOptimize(stats);
  }
}
BENCHMARK(BM_StatsUpdatePerReceivedPacket);

void BM_StatsUpdatePerSentPacket(benchmark::State& state) {
  std::mutex mutex;
  auto stats = new_media_stats(0);
  for (auto _ : state) {
    std::lock_guard lock(mutex);
    stats.packets_sent += 1;
    stats.tx_frames += 1;
    stats.bytes_sent += 182;
    stats.srtp_protected += 1;
    stats.tx_active_ticks += 1;
    benchmark::DoNotOptimize(stats);
  }
}
BENCHMARK(BM_StatsUpdatePerSentPacket);

// A front end that polls once a second: snapshot copy and its JSON text.
void BM_StatsSnapshotJson(benchmark::State& state) {
  auto stats = new_media_stats(184);
  for (int i = 0; i < 16; ++i) note_foreign_source_drop(stats, "10.0.0." + std::to_string(i) + ":5004", {}, {}, 1);
  for (auto _ : state) {
    const auto copy = stats;
    benchmark::DoNotOptimize(media_stats_to_json(copy));
  }
}
BENCHMARK(BM_StatsSnapshotJson);

}  // namespace
}  // namespace vyn::media
