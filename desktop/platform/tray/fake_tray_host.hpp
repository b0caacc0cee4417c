#pragma once

#include <mutex>
#include <vector>

#include "desktop/platform/tray/tray_icon.hpp"

namespace vyn::desktop::platform {

// A tray for tests: fails the first N creations (a taskbar that comes up late),
// records tooltips and lets the test click the icon.
class FakeTrayHost final : public TrayHost {
  public:
    class Icon final : public TrayIcon {
      public:
        explicit Icon(FakeTrayHost& host) : host_(host) {}
        std::expected<void, std::string> set_tooltip(std::string_view tooltip) override {
            std::lock_guard lock(host_.mutex_);
            host_.tooltips_.emplace_back(tooltip);
            if (!host_.tooltip_error_.empty()) return std::unexpected(host_.tooltip_error_);
            return {};
        }
        bool shown() const override {
            std::lock_guard lock(host_.mutex_);
            return host_.shown_;
        }

      private:
        FakeTrayHost& host_;
    };

    std::expected<std::shared_ptr<TrayIcon>, std::string> create_icon(
        const TrayIconLook& look, std::function<void(const TrayClick&)> on_click) override {
        std::lock_guard lock(mutex_);
        ++attempts_;
        if (failures_left_ > 0) {
            --failures_left_;
            return std::unexpected(std::string("no tray host"));
        }
        specs_.push_back(look);
        on_click_ = std::move(on_click);
        return std::make_shared<Icon>(*this);
    }

    // The tray that shows the icons goes away (false) or comes back.
    void set_shown(bool shown) {
        std::lock_guard lock(mutex_);
        shown_ = shown;
    }
    void fail_next(int count) {
        std::lock_guard lock(mutex_);
        failures_left_ = count;
    }
    void fail_tooltips(std::string error) {
        std::lock_guard lock(mutex_);
        tooltip_error_ = std::move(error);
    }
    int attempts() const {
        std::lock_guard lock(mutex_);
        return attempts_;
    }
    std::vector<TrayIconLook> specs() const {
        std::lock_guard lock(mutex_);
        return specs_;
    }
    std::vector<std::string> tooltips() const {
        std::lock_guard lock(mutex_);
        return tooltips_;
    }
    void click(TrayClick::Button button, double x, double y) {
        std::function<void(const TrayClick&)> handler;
        {
            std::lock_guard lock(mutex_);
            handler = on_click_;
        }
        if (handler) handler(TrayClick{button, x, y});
    }

  private:
    mutable std::mutex mutex_;
    int failures_left_ = 0;
    int attempts_ = 0;
    std::string tooltip_error_;
    bool shown_ = true;
    std::vector<TrayIconLook> specs_;
    std::vector<std::string> tooltips_;
    std::function<void(const TrayClick&)> on_click_;
};

}  // namespace vyn::desktop::platform
