#pragma once

#include "core/account/srtp_keying_material.hpp"
#include "core/media/srtp/srtp_error.hpp"
#include "core/media/srtp/srtp_keys.hpp"

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

namespace vyn::media {

// A media session's SRTP state: the optional context set behind one mutex. Every
// transform runs under the mutex because it moves a packet counter; installers take it
// only to swap the whole set. Nothing else is locked while it is held.
class SrtpState {
 public:
  void install(SrtpContextSet contexts) {
    std::lock_guard lock(mutex_);
    contexts_ = std::move(contexts);
  }

  bool installed() const {
    std::lock_guard lock(mutex_);
    return contexts_.has_value();
  }

  std::optional<SrtpContextSet> copy() const {
    std::lock_guard lock(mutex_);
    return contexts_;
  }

  // Runs `transform(SrtpContextSet&)` under the lock when contexts are installed;
  // nullopt when none are (the caller sends or accepts plain packets then).
  template <typename Transform>
  auto with_contexts(Transform&& transform) -> std::optional<std::invoke_result_t<Transform, SrtpContextSet&>> {
    std::lock_guard lock(mutex_);
    if (!contexts_) return std::nullopt;
    return transform(*contexts_);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<SrtpContextSet> contexts_;
};

// Installs the contexts for a call after the remote SDP: send from `local`, receive from
// `peer`; without local material both directions use the peer's keys. A failure leaves
// the state as it was. Installing again restarts every counter at 0.
std::expected<void, SrtpError> build_srtp_contexts(SrtpState& state,
                                                   const std::optional<account::SrtpKeyingMaterial>& local,
                                                   const account::SrtpKeyingMaterial& peer);

// Both directions from one key. The error reads "srtp install: " and the SRTP error text.
std::expected<void, std::string> install_srtp_contexts(SrtpState& state, const account::SrtpKeyingMaterial& material);

}  // namespace vyn::media
