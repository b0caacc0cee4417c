#pragma once

// Our answer and re-offer bodies for a call's media session.
//
// Locks: each of the session's records is read or written under its own lock, one at a
// time (local description, local RTP endpoint on its reader side, SRTP state); no lock
// is held while text is built.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/media/codec_catalogue.hpp"
#include "core/media/media_session.hpp"
#include "core/sdp/crypto_attribute.hpp"
#include "core/sdp/local_description.hpp"

namespace vyn::media {

// Replaces the session's description by the answer to the far end's offer as `remote`
// plans it: its chosen codec under the offer's payload type, telephone-event under the
// offer's number (or 101), the session's own key again, and `crypto_tag` (the tag of the
// offer's chosen crypto line, NegotiatedMedia::crypto_tag) on the crypto line. Adopts
// the offer's telephone-event number. A plan without a connection address changes
// nothing.
void build_answer_description(MediaSession& session, std::string_view user_name,
                              const AnswerMediaPlan& remote, std::uint32_t crypto_tag = sdp::kOfferCryptoTag);

// The body of a hold, resume or recovery re-offer, derived from the session's description
// (see reoffer_description): a fresh key when SRTP runs, the present local address and
// port, `direction` at the end of the audio section when given, and the o= version one
// up whenever the body changed. The session is not changed: once a 2xx accepts the
// re-offer, the caller makes the result the session's description and installs send
// contexts from its key (receive contexts from the 2xx's key).
sdp::LocalDescription build_reoffer_description(const MediaSession& session,
                                           std::optional<std::string_view> direction = std::nullopt);

}  // namespace vyn::media
