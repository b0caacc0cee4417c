#pragma once

#include <expected>
#include <functional>
#include <string>

#include "desktop/platform/global_keys/key_combo.hpp"

namespace vyn::desktop::platform {

// System-wide hot keys. Every operation runs on the main thread; presses and releases
// of registered combinations reach the one handler there. A held key is one press.
class GlobalKeys {
  public:
    using Handler = std::function<void(const KeyCombo& combo, bool pressed)>;
    virtual ~GlobalKeys() = default;
    // The error text names an already taken combination with "already registered".
    virtual std::expected<void, std::string> register_combo(const KeyCombo& combo) = 0;
    virtual std::expected<void, std::string> unregister_combo(const KeyCombo& combo) = 0;
    virtual void set_handler(Handler handler) = 0;
};

// The text every implementation gives for a combination that is taken already.
std::string already_registered_text(const KeyCombo& combo);

}  // namespace vyn::desktop::platform
