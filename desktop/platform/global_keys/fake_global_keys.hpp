#pragma once

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "desktop/platform/global_keys/global_keys.hpp"

namespace vyn::desktop::platform {

// In-process stand-in: combinations "taken by another program" are refused as the X11
// layer refuses them; `refuse_all` makes every registration fail otherwise.
class FakeGlobalKeys final : public GlobalKeys {
  public:
    std::expected<void, std::string> register_combo(const KeyCombo& combo) override {
        log.push_back("register " + canonical_text(combo));
        const auto text = canonical_text(combo);
        if (taken_elsewhere.contains(text) || registered.contains(text)) {
            return std::unexpected(already_registered_text(combo));
        }
        if (!refuse_all.empty()) return std::unexpected(refuse_all);
        registered.insert(text);
        return {};
    }
    std::expected<void, std::string> unregister_combo(const KeyCombo& combo) override {
        log.push_back("unregister " + canonical_text(combo));
        if (registered.erase(canonical_text(combo)) == 0) return std::unexpected(std::string("not registered"));
        return {};
    }
    void set_handler(Handler h) override { handler = std::move(h); }

    // What the X server would deliver for a registered combination.
    void press(const KeyCombo& combo, bool pressed = true) {
        if (handler && registered.contains(canonical_text(combo))) handler(combo, pressed);
    }

    std::set<std::string> registered;
    std::set<std::string> taken_elsewhere;
    std::string refuse_all;
    std::vector<std::string> log;
    Handler handler;
};

}  // namespace vyn::desktop::platform
