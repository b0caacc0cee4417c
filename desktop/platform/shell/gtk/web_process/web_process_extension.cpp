// Loaded by WebKit into every web process of the app's web context.
#include <webkit2/webkit-web-extension.h>

#include "desktop/platform/shell/gtk/quiet_web_engine.hpp"

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
    vyn::desktop::platform::slow_allocator_scavenger();
}
