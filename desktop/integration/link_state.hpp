#pragma once

#include <optional>
#include <string>

#include "core/runtime/poison_mutex.hpp"
#include "desktop/integration/link_parsing.hpp"

namespace vyn::desktop::integration {

// Links that arrived before the front end was listening, one slot per kind, each
// under its own lock held only to swap the value. The last link of a kind wins; only
// the take commands empty a slot.
struct LinkState {
    runtime::PoisonMutex<std::optional<std::string>> dial;
    runtime::PoisonMutex<std::optional<std::string>> launch;
    runtime::PoisonMutex<std::optional<MeetingLink>> meeting;
};

// The take commands: the waiting value (a poisoned slot is taken all the same), and
// the slot left empty.
std::optional<std::string> take_dial_link(LinkState& links);
std::optional<std::string> take_launch_link(LinkState& links);
std::optional<MeetingLink> take_meeting_link(LinkState& links);

}  // namespace vyn::desktop::integration
