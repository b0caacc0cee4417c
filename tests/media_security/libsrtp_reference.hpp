#pragma once

#include <cstdint>
#include <vector>

#include "core/account/srtp_keying_material.hpp"

namespace vyn::testing {

// libsrtp2 with AES_CM_128_HMAC_SHA1_80 for RTP and RTCP, as the reference implementation.
class LibsrtpSession {
 public:
  enum class Direction { Outbound, Inbound };
  LibsrtpSession(const account::SrtpKeyingMaterial& material, Direction direction);
  LibsrtpSession(const LibsrtpSession&) = delete;
  LibsrtpSession& operator=(const LibsrtpSession&) = delete;
  ~LibsrtpSession();

  // Return libsrtp's status code (0 = ok); the packet is changed in place.
  int protect(std::vector<std::uint8_t>& packet);
  int unprotect(std::vector<std::uint8_t>& packet);
  int protect_rtcp(std::vector<std::uint8_t>& packet);
  int unprotect_rtcp(std::vector<std::uint8_t>& packet);

 private:
  void* session_ = nullptr;
};

}  // namespace vyn::testing
