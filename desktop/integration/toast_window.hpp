#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/integration/desktop_host.hpp"

namespace vyn::desktop::integration {

// The incoming-call toast window (label `toast`): bottom-right of the primary work
// area, above other windows, on every workspace, without a taskbar button.
class ToastWindow {
  public:
    ToastWindow(DesktopHost& host, std::string product_name) : host_(host), product_name_(std::move(product_name)) {}

    // Reply of open_incoming_toast: {"overFullScreen":true}, or the shell's error.
    std::expected<std::string, std::string> open(std::optional<double> height, double text_scale);
    void resize(double height, double text_scale);
    std::expected<void, std::string> close();

    // Sizes and places the window for a clamped height and the text scale.
    void place(double height, double text_scale);

  private:
    DesktopHost& host_;
    std::string product_name_;
};

}  // namespace vyn::desktop::integration
