#pragma once

// The first media step of every call placed or answered: bind the RTP socket, mark its
// traffic, build the local SDP and create the call's MediaSession with its records in
// their initial state. No task is started.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/media/codec_catalogue.hpp"
#include "core/media/media_session.hpp"
#include "core/media/voice_codec_state.hpp"

namespace vyn::media {

struct LocalMediaInputs {
  std::string local_address;             // local_host_candidate()
  std::vector<std::string> codec_names;  // ordered by order_codecs_by_preference
  std::string user_name;
  std::uint32_t playout_target_ms = default_playout_target_ms;
  std::uint32_t opus_bitrate = default_opus_bitrate;
  std::uint16_t local_rtp_port = 0;  // 0 = the system chooses
  SrtpOfferMode srtp_offer_mode = SrtpOfferMode::None;
  std::uint8_t rtp_tos = 0;
  // Where the session's socket and tasks live; unset: where the preparation runs.
  std::optional<asio::any_io_executor> media_executor{};
};

// Runs on the engine runtime. Fails with the
// socket error of a bind or local-address query that failed.
asio::awaitable<std::expected<std::shared_ptr<MediaSession>, std::error_code>> prepare_local_media(
    LocalMediaInputs inputs);

}  // namespace vyn::media
