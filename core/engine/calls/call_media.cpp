#include "core/engine/calls/call_media.hpp"

#include <algorithm>
#include <cstdint>

#include "core/engine/calls/answer_codecs.hpp"
#include "core/engine/media_address.hpp"
#include "core/media/local_address.hpp"
#include "core/media/local_media.hpp"

namespace vyn::engine {
namespace {

constexpr std::uint32_t kCallOpusBitrate = 24000;
constexpr std::uint32_t kCallPlayoutMs = 60;
constexpr std::uint32_t kMaxMicGain = 200;

}  // namespace

asio::awaitable<std::expected<std::shared_ptr<media::MediaSession>, EngineError>> prepare_call_media(
    const EngineCore& engine, const account::AccountConfig& account, media::SrtpOfferMode mode) {
    media::LocalMediaInputs inputs;
    inputs.local_address = call_media_address(engine);
    inputs.codec_names = call_codec_names(account.codecs, account.codec_preference);
    inputs.user_name = account.username;
    inputs.playout_target_ms = kCallPlayoutMs;
    inputs.opus_bitrate = kCallOpusBitrate;
    inputs.local_rtp_port = account.local_rtp_port;
    inputs.srtp_offer_mode = mode;
    inputs.rtp_tos = account.rtp_tos;
    inputs.media_executor = engine.media_executor;
    auto prepared = co_await media::prepare_local_media(std::move(inputs));
    if (!prepared) {
        co_return std::unexpected(EngineError::message(prepared.error().message()));
    }
    std::shared_ptr<media::MediaSession> session = std::move(*prepared);
    session->shared->mic_gain.store(std::min(engine.mic_gain.load(), kMaxMicGain));
    co_return session;
}

}  // namespace vyn::engine
