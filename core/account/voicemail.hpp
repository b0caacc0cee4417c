#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vyn::account {

enum class VoicemailState : std::uint8_t { new_, heard, deleted };  // words "new", "heard", "deleted"

std::string_view voicemail_state_word(VoicemailState state);

// One voicemail message. Field names are the JSON keys.
struct VoicemailMessage {
    std::string id;
    std::string caller;
    std::optional<std::string> displayName;
    std::uint32_t durationSecs = 0;
    std::int64_t leftAt = 0;
    VoicemailState state = VoicemailState::new_;
    std::optional<std::string> playbackUrl;
    std::string boxId;

    bool operator==(const VoicemailMessage&) const = default;
};

// The engine's box: a plain store the host loads; the engine never changes a state.
struct VoicemailBox {
    std::string id;
    std::string extension;
    std::vector<VoicemailMessage> messages;
    std::uint32_t unread = 0;
};

// Loads `messagesJson` into the box, making the box first when there is none (so a
// text that fails to parse still leaves a box). On failure the messages stay as they
// were and the error is the JSON error text.
std::expected<void, std::string> load_voicemail(std::optional<VoicemailBox>& box,
                                                std::string_view messages_json);

// The compact JSON of the box, or the no-box reply when there is none.
std::expected<std::string, std::string> voicemail_to_json(const std::optional<VoicemailBox>& box);

// The playback URL of the first message with this id, or "no voicemail box",
// "message not found: {id}", "message has no playback url".
std::expected<std::string, std::string> find_voicemail_playback(
    const std::optional<VoicemailBox>& box, std::string_view message_id);

}  // namespace vyn::account
