/*
 * Empties a slot and hands its value over in one step under the slot's lock, so two callers cannot
 * both receive the same stored link.
 */
#include "desktop/integration/link_state.hpp"

#include "desktop/integration/desktop_state.hpp"

namespace vyn::desktop::integration {

std::optional<std::string> take_dial_link(LinkState& links) {
    return std::exchange(*lock_ignoring_poison(links.dial), std::nullopt);
}

std::optional<std::string> take_launch_link(LinkState& links) {
    return std::exchange(*lock_ignoring_poison(links.launch), std::nullopt);
}

std::optional<MeetingLink> take_meeting_link(LinkState& links) {
    return std::exchange(*lock_ignoring_poison(links.meeting), std::nullopt);
}

}  // namespace vyn::desktop::integration
