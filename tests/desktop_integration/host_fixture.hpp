#pragma once

#include <gtest/gtest.h>

#include <deque>

#include "desktop/integration/desktop_host.hpp"
#include "desktop/integration/fake_host_loop.hpp"
#include "desktop/platform/windows/fake_window_ops.hpp"
#include "tests/support/temp_dir.hpp"

namespace vyn::desktop::integration {

// Delayed work that runs only when the test moves time past it.
class ManualDelayedRunner final : public DelayedRunner {
  public:
    void run_after(std::chrono::milliseconds delay, std::function<void()> work) override {
        pending_.push_back({now_ + delay, std::move(work)});
    }
    // Runs everything due by now + d, in due order.
    void advance(std::chrono::milliseconds d) {
        now_ += d;
        for (;;) {
            auto due = std::find_if(pending_.begin(), pending_.end(), [&](const Item& i) { return i.at <= now_; });
            if (due == pending_.end()) return;
            auto work = std::move(due->work);
            pending_.erase(due);
            work();
        }
    }
    std::size_t pending() const { return pending_.size(); }

  private:
    struct Item {
        std::chrono::milliseconds at;
        std::function<void()> work;
    };
    std::chrono::milliseconds now_{0};
    std::deque<Item> pending_;
};

using Emitted = FakeHostLoop::Emitted;

// One host over the fake windows: main at (100, 100) 380x640 on one 1920x1080 monitor
// whose work area is 1920x1040.
struct HostFixture : ::testing::Test {
    platform::FakeWindowOps windows;
    std::unique_ptr<DesktopState> state = desktop_state_new();
    ManualDelayedRunner later;
    FakeHostLoop loop;
    std::vector<Emitted>& emitted = loop.emitted;
    std::vector<int>& exits = loop.exits;
    bool& loop_running = loop.running;
    std::optional<test::TempDir> dir;
    DesktopHost host{*state, windows, loop, later};

    static platform::MonitorInfo full_hd() { return {{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}; }

    void SetUp() override {
        windows.set_monitors({full_hd()}, 0);
        platform::FakeWindowOps::Window main;
        main.visible = true;
        main.position = {100, 100};
        main.outer = main.inner = {380, 640};
        main.monitor = 0;
        windows.add_window("main", main);
        auto made = test::TempDir::make("desktop-host");
        ASSERT_TRUE(made) << made.error();
        dir.emplace(std::move(*made));
        *lock_ignoring_poison(state->config_dir) = dir->path();
    }

    std::string file(const char* name) const { return test::read_text_file(dir->path() / name); }
    // `shown` false: the icon exists but no tray shows it (the panel went away).
    void give_tray(bool shown = true) { *lock_ignoring_poison(state->tray) = std::make_shared<NullTrayIcon>(shown); }

    struct NullTrayIcon final : platform::TrayIcon {
        explicit NullTrayIcon(bool shown) : shown_(shown) {}
        std::expected<void, std::string> set_tooltip(std::string_view) override { return {}; }
        bool shown() const override { return shown_; }
        bool shown_;
    };
};

}  // namespace vyn::desktop::integration
