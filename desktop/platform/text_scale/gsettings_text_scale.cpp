#include "desktop/platform/text_scale/gsettings_text_scale.hpp"

#include <gio/gio.h>

namespace vyn::desktop::platform {

std::optional<double> GsettingsTextScale::factor() const {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return std::nullopt;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
    if (!schema) return std::nullopt;
    std::optional<double> value;
    if (g_settings_schema_has_key(schema, "text-scaling-factor")) {
        GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
        value = g_settings_get_double(settings, "text-scaling-factor");
        g_object_unref(settings);
    }
    g_settings_schema_unref(schema);
    return value;
}

}  // namespace vyn::desktop::platform
