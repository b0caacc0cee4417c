#include "tests/media_security/libsrtp_reference.hpp"

#include <srtp2/srtp.h>

#include <cstring>
#include <stdexcept>

namespace vyn::testing {

namespace {
srtp_t as_session(void* p) { return static_cast<srtp_t>(p); }

void ensure_init() {
  static const bool done = [] {
    if (srtp_init() != srtp_err_status_ok) throw std::runtime_error("srtp_init failed");
    return true;
  }();
  (void)done;
}

using Call = srtp_err_status_t (*)(srtp_t, void*, int*);

int run(void* session, Call call, std::vector<std::uint8_t>& packet) {
  int length = static_cast<int>(packet.size());
  packet.resize(packet.size() + SRTP_MAX_TRAILER_LEN);
  const auto status = call(as_session(session), packet.data(), &length);
  packet.resize(status == srtp_err_status_ok ? static_cast<std::size_t>(length) : packet.size() - SRTP_MAX_TRAILER_LEN);
  return static_cast<int>(status);
}
}  // namespace

LibsrtpSession::LibsrtpSession(const account::SrtpKeyingMaterial& material, Direction direction) {
  ensure_init();
  std::vector<std::uint8_t> key(material.master_key);
  key.insert(key.end(), material.master_salt.begin(), material.master_salt.end());
  srtp_policy_t policy;
  std::memset(&policy, 0, sizeof policy);
  srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
  srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
  policy.ssrc.type = direction == Direction::Outbound ? ssrc_any_outbound : ssrc_any_inbound;
  policy.key = key.data();
  policy.window_size = 1024;
  policy.allow_repeat_tx = 1;
  policy.next = nullptr;
  srtp_t session = nullptr;
  if (srtp_create(&session, &policy) != srtp_err_status_ok) throw std::runtime_error("srtp_create failed");
  session_ = session;
}

LibsrtpSession::~LibsrtpSession() { srtp_dealloc(as_session(session_)); }

int LibsrtpSession::protect(std::vector<std::uint8_t>& packet) { return run(session_, ::srtp_protect, packet); }
int LibsrtpSession::unprotect(std::vector<std::uint8_t>& packet) { return run(session_, ::srtp_unprotect, packet); }
int LibsrtpSession::protect_rtcp(std::vector<std::uint8_t>& packet) { return run(session_, ::srtp_protect_rtcp, packet); }
int LibsrtpSession::unprotect_rtcp(std::vector<std::uint8_t>& packet) {
  return run(session_, ::srtp_unprotect_rtcp, packet);
}

}  // namespace vyn::testing
