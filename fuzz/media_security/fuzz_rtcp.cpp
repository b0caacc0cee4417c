#include "core/media/rtcp/rtcp_compound.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (auto packets = vyn::media::walk_rtcp_compound(bytes)) {
    for (const auto& packet : *packets) {
      if (const auto* rr = std::get_if<vyn::media::RtcpReceiverReportView>(&packet)) {
        for (const auto& block : rr->blocks) (void)vyn::media::rtcp_round_trip_ms({}, block);
      }
    }
  }
  for (std::size_t offset = 0; offset < 4 && offset <= size; ++offset) {
    (void)vyn::media::parse_rtcp_report_block(bytes, offset);
  }
  return 0;
}
