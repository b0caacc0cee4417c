#pragma once

#include <cstddef>
#include <cstdint>

#include "core/engine/records/call_table.hpp"

namespace vyn::desktop {

// What the inbound cycle reads of the call list, in a few words: equal stamps mean equal
// lists for the cycle (the same calls with the same states, directions, remotes and answer
// times), whatever the table's order. Taken without allocating, so an idle cycle can tell
// that nothing changed without building and reading the list's JSON.
struct CallListStamp {
    std::uint64_t digest = 0;
    std::size_t calls = 0;
    std::size_t live = 0;  // calls not ended
    // An outgoing call rings: the cycle binds its audio again each time, changed or not.
    bool ringing_outbound = false;

    bool operator==(const CallListStamp&) const = default;
};

CallListStamp call_list_stamp(const engine::CallTable& table);

}  // namespace vyn::desktop
