#pragma once

#include <webkit2/webkit2.h>

namespace vyn::desktop::platform {

// WebKit measures each web process's memory every 30 s by reading its /proc/self/smaps,
// which walks every mapping of a process that holds a JIT and a few hundred megabytes of
// reserved heap: at rest that read was about a fifth of the page process's CPU. The app's
// pages stay far below any limit the measurement guards, so it runs every two minutes.
// Returns a new web context with that setting for its web processes, keeping `data`.
WebKitWebContext* web_context_measuring_memory_less_often(WebKitWebsiteDataManager* data);

}  // namespace vyn::desktop::platform
