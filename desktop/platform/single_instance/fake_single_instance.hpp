#pragma once

#include <functional>
#include <optional>
#include <string>

#include "desktop/platform/single_instance/single_instance.hpp"

namespace vyn::desktop::platform {

// In-process stand-in: primary unless told another instance runs; records what a
// forwarded launch sent.
class FakeSingleInstance final : public SingleInstance {
  public:
    explicit FakeSingleInstance(bool another_running = false) : another_running_(another_running) {}
    std::expected<Role, std::string> acquire(const SecondLaunch& self,
                                             std::function<void(SecondLaunch)> on_second_launch) override {
        if (another_running_) {
            forwarded = self;
            return Role::forwarded;
        }
        handler = std::move(on_second_launch);
        return Role::primary;
    }

    std::optional<SecondLaunch> forwarded;
    std::function<void(SecondLaunch)> handler;

  private:
    bool another_running_;
};

}  // namespace vyn::desktop::platform
