#include "desktop/platform/shell/gtk/quiet_web_context.hpp"

namespace vyn::desktop::platform {

namespace {

constexpr double kMemoryPollSeconds = 120.0;

}  // namespace

WebKitWebContext* web_context_measuring_memory_less_often(WebKitWebsiteDataManager* data) {
    auto* memory = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_poll_interval(memory, kMemoryPollSeconds);
    auto* context = WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, "memory-pressure-settings", memory, nullptr));
    webkit_memory_pressure_settings_free(memory);
    return context;
}

}  // namespace vyn::desktop::platform
