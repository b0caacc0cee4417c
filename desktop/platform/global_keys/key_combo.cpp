#include "desktop/platform/global_keys/global_keys.hpp"
#include "desktop/platform/global_keys/key_combo.hpp"

namespace vyn::desktop::platform {

std::string canonical_text(const KeyCombo& combo) {
    std::string text;
    if (combo.modifiers & KeyCombo::shift) text += "shift+";
    if (combo.modifiers & KeyCombo::control) text += "control+";
    if (combo.modifiers & KeyCombo::alt) text += "alt+";
    if (combo.modifiers & KeyCombo::super) text += "super+";
    return text + combo.code;
}

std::string already_registered_text(const KeyCombo& combo) {
    return "HotKey already registered: " + canonical_text(combo);
}

}  // namespace vyn::desktop::platform
