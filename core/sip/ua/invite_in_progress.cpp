#include "core/sip/ua/invite_in_progress.hpp"

namespace vyn::sip {

std::optional<InviteInProgressMark> InviteInProgressMark::take(std::shared_ptr<SipClient> client,
                                                               CallKey key) {
    const bool taken = client->dialogs.with([&](auto& map) {
        auto it = map.find(key);
        if (it == map.end() || it->second.invite_in_progress) return false;
        it->second.invite_in_progress = true;
        return true;
    });
    if (!taken) return std::nullopt;
    return InviteInProgressMark(std::move(client), std::move(key));
}

InviteInProgressMark::InviteInProgressMark(InviteInProgressMark&& other) noexcept
    : client_(std::move(other.client_)), key_(std::move(other.key_)) {}

InviteInProgressMark::~InviteInProgressMark() {
    if (!client_) return;
    client_->dialogs.with([&](auto& map) {
        if (auto it = map.find(key_); it != map.end()) it->second.invite_in_progress = false;
    });
}

bool remote_invite_in_progress(const Dialog& dialog, Instant now) {
    return dialog.remote_invite_answered_at &&
           now < *dialog.remote_invite_answered_at + kRemoteInviteAckWait;
}

}  // namespace vyn::sip
