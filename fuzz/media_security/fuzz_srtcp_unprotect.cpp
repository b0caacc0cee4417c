#include "core/media/srtp/srtcp.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

vyn::media::SrtpCryptoContext context() {
  vyn::account::SrtpKeyingMaterial material;
  material.master_key.assign(16, 0x11);
  material.master_salt.assign(14, 0x22);
  return *vyn::media::derive_srtp_keys(material, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto base = context();
  std::vector<std::uint8_t> packet(data, data + size);
  auto receiver = base;
  if (auto length = vyn::media::srtcp_unprotect(receiver, packet); length && *length + 14 != packet.size()) {
    __builtin_trap();
  }
  // Our own protection of the same bytes must always come back.
  auto sender = base;
  std::vector<std::uint8_t> own(data, data + size);
  if (vyn::media::srtcp_protect(sender, own)) {
    auto again = base;
    if (!vyn::media::srtcp_unprotect(again, own)) __builtin_trap();
    if (!std::equal(data, data + size, own.begin())) __builtin_trap();
  }
  return 0;
}
