#include "core/media/srtp/srtp_state.hpp"

namespace vyn::media {

std::expected<void, SrtpError> build_srtp_contexts(SrtpState& state,
                                                   const std::optional<account::SrtpKeyingMaterial>& local,
                                                   const account::SrtpKeyingMaterial& peer) {
  auto contexts = local ? derive_srtp_contexts(*local, peer) : derive_srtp_contexts(peer);
  if (!contexts) return std::unexpected(contexts.error());
  state.install(std::move(*contexts));
  return {};
}

std::expected<void, std::string> install_srtp_contexts(SrtpState& state, const account::SrtpKeyingMaterial& material) {
  auto contexts = derive_srtp_contexts(material);
  if (!contexts) return std::unexpected("srtp install: " + std::string(srtp_error_text(contexts.error())));
  state.install(std::move(*contexts));
  return {};
}

}  // namespace vyn::media
