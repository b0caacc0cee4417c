// Prints the text scale the host would use, so a test can run it under a chosen
// GSettings environment (GLib picks its settings backend once per process).
#include <cstdio>

#include "desktop/platform/text_scale/gsettings_text_scale.hpp"

int main() {
    vyn::desktop::platform::GsettingsTextScale setting;
    std::printf("%.2f\n", vyn::desktop::platform::query_text_scale(setting));
    return 0;
}
