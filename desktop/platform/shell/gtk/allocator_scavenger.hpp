#pragma once

namespace vyn::desktop::platform {

// WebKit's allocator hands freed memory back to the system from a thread of its own, which
// runs every 100 ms while anything was freed since its last pass. The page's polls free a
// little on every tick, so at rest that thread never settles: ten wake-ups a second in the
// host and as many in the web process, all day long. Once a second still returns the memory.
//
// The period is a variable of the allocator, not an interface: with a WebKit that has no
// such variable this changes nothing and says so (false).
bool slow_allocator_scavenger();

}  // namespace vyn::desktop::platform
