#pragma once

#include <cstdint>
#include <string>

namespace vyn::desktop::platform {

// One system-wide key combination: modifiers and one key named by its W3C UI Events
// `code` value ("KeyA", "F4", "ArrowUp").
struct KeyCombo {
    enum Modifier : std::uint8_t { shift = 1, control = 2, alt = 4, super = 8 };
    std::uint8_t modifiers = 0;
    std::string code;
    bool operator==(const KeyCombo&) const = default;
};

// "shift+control+alt+super+" (those present, in this order) then the code name.
std::string canonical_text(const KeyCombo& combo);

}  // namespace vyn::desktop::platform
