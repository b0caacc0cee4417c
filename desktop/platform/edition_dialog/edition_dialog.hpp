#pragma once

#include <functional>
#include <string_view>

namespace vyn::desktop::platform {

// A modal information box with one OK button, kept above other windows. Returns when
// the user dismisses it; false when there is no display to show it on.
using ShowEditionDialog = std::function<bool(std::string_view title, std::string_view body)>;

// The GTK message dialog (GTK initialised by the caller's shell).
bool show_gtk_edition_dialog(std::string_view title, std::string_view body);

}  // namespace vyn::desktop::platform
