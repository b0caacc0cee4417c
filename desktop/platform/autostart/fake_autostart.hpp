#pragma once

#include <optional>
#include <string>

#include "desktop/platform/autostart/autostart.hpp"

namespace vyn::desktop::platform {

// In-process stand-in: a switch, with refusals and a state that ignores changes (a
// policy) for the error paths.
class FakeAutostart final : public Autostart {
  public:
    std::expected<void, std::string> enable() override {
        ++changes;
        if (change_error) return std::unexpected(*change_error);
        if (!stuck) enabled = true;
        return {};
    }
    std::expected<void, std::string> disable() override {
        ++changes;
        if (change_error) return std::unexpected(*change_error);
        if (!stuck) enabled = false;
        return {};
    }
    std::expected<bool, std::string> is_enabled() override {
        if (query_error) return std::unexpected(*query_error);
        return enabled;
    }

    bool enabled = false;
    bool stuck = false;
    int changes = 0;
    std::optional<std::string> change_error;
    std::optional<std::string> query_error;
};

}  // namespace vyn::desktop::platform
