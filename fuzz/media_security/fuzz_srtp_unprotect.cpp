// Arbitrary datagrams through SRTP unprotect, with the rollover counter taken from the
// input so that both authentication tries and the ROC wrap are reached.
#include "core/media/srtp/srtp_protect.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

vyn::media::SrtpCryptoContext context() {
  vyn::account::SrtpKeyingMaterial material;
  material.master_key.assign(16, 0x2B);
  material.master_salt.assign(14, 0x5A);
  return *vyn::media::derive_srtp_keys(material, false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto base = context();
  if (size < 1) return 0;
  auto receiver = base;
  receiver.packet_counter = data[0] == 0xFF ? 0xFFFFFFFFu : data[0];
  std::vector<std::uint8_t> packet(data + 1, data + size);
  // Authenticate the input so the header and decryption paths are reached too.
  auto sender = receiver;
  std::vector<std::uint8_t> protectable = packet;
  if (vyn::media::srtp_protect(sender, protectable)) {
    auto result = vyn::media::srtp_unprotect(receiver, protectable);
    if (result && *result > protectable.size()) __builtin_trap();
  }
  auto result = vyn::media::srtp_unprotect(receiver, std::span<std::uint8_t>(packet));
  if (result && (result->offset > result->length || result->length > packet.size())) __builtin_trap();
  return 0;
}
