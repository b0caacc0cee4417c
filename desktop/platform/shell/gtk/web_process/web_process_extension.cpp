// Loaded by WebKit into every web process of the app's web context.
#include <webkit2/webkit-web-extension.h>

#include "desktop/platform/shell/gtk/quiet_web_engine.hpp"
#include "desktop/platform/software_gl/software_gl.hpp"

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
    // Before WebKit opens EGL, which it does right after loading this module.
    vyn::desktop::platform::give_software_gl_back();
    vyn::desktop::platform::slow_allocator_scavenger();
}
