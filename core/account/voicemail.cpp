/*
 * Keeps the voicemail list that the host supplies as JSON, writes it back out as JSON and looks up
 * playback URLs in it. Loading replaces the whole list and recounts the unread messages; the other
 * two operations only read the box. The caller owns the optional box, and each operation has its
 * own answer for an absent one.
 */
#include "core/account/voicemail.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/account/json_error_text.hpp"
#include "core/account/voicemail_json.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace vyn::account {

std::string_view voicemail_state_word(VoicemailState state) {
    return *json::table_of<VoicemailState>().word_of(state);
}

std::expected<void, std::string> load_voicemail(std::optional<VoicemailBox>& box, std::string_view messages_json) {
    if (!box) box = VoicemailBox{"default", "unknown", {}, 0};
    // Parsing goes into a separate list, so a failure leaves both the old messages and the old
    // unread count in place.
    auto messages = json::read<std::vector<VoicemailMessage>>(messages_json);
    if (!messages) return std::unexpected(json_error_text(messages.error().message()));
    box->messages = std::move(*messages);
    // The count is taken afresh from the new list: two new messages and one heard give 2.
    box->unread = static_cast<std::uint32_t>(std::ranges::count_if(
        box->messages, [](const VoicemailMessage& m) { return m.state == VoicemailState::new_; }));
    return {};
}

std::expected<std::string, std::string> voicemail_to_json(const std::optional<VoicemailBox>& box) {
    json::Writer writer(json::Style::compact);
    writer.begin_object();
    writer.key("id");
    // Without a box the same keys are written with empty strings, a zero count and an empty array,
    // so the reply keeps its shape.
    writer.string(box ? box->id : "");
    writer.key("extension");
    writer.string(box ? box->extension : "");
    writer.key("unread");
    writer.unsigned_integer(box ? box->unread : 0);
    writer.key("messages");
    writer.begin_array();
    if (box) {
        for (const auto& message : box->messages) json::write_to(writer, message);
    }
    writer.end_array();
    writer.end_object();
    return std::move(writer).take();
}

std::expected<std::string, std::string> find_voicemail_playback(const std::optional<VoicemailBox>& box,
                                                                std::string_view message_id) {
    if (!box) return std::unexpected(std::string("no voicemail box"));
    const auto found = std::ranges::find_if(box->messages,
                                            [message_id](const VoicemailMessage& m) { return m.id == message_id; });
    if (found == box->messages.end()) return std::unexpected(fmt::format("message not found: {}", message_id));
    if (!found->playbackUrl) return std::unexpected(std::string("message has no playback url"));
    return *found->playbackUrl;
}

}  // namespace vyn::account
