#pragma once

// Local media for a call this side places or answers. Dial and answer prepare it the
// same way: the account's codecs and RTP settings, 24000 bit/s Opus, a 60 ms playout
// target, and the engine's microphone gain.

#include <asio/awaitable.hpp>
#include <expected>
#include <memory>

#include "core/account/account_config.hpp"
#include "core/engine/engine_core.hpp"
#include "core/engine/records/engine_error.hpp"
#include "core/media/codec_catalogue.hpp"
#include "core/media/media_session.hpp"

namespace vyn::engine {

asio::awaitable<std::expected<std::shared_ptr<media::MediaSession>, EngineError>> prepare_call_media(
    const EngineCore& engine, const account::AccountConfig& account, media::SrtpOfferMode mode);

}  // namespace vyn::engine
