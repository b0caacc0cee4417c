#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/integration/desktop_host.hpp"

namespace vyn::desktop::integration {

// A loop for tests: notes events and exit codes, runs posted work at once while
// `running` and refuses it after; with `drops_work` it takes work and never runs it.
class FakeHostLoop final : public HostLoop {
  public:
    struct Emitted {
        std::string event;
        std::string payload;
        bool operator==(const Emitted&) const = default;
    };

    void emit(std::string_view event, std::string payload_json) override {
        emitted.push_back({std::string(event), std::move(payload_json)});
    }
    bool post_to_main(std::function<void()> work) override {
        if (!running) return false;
        if (!drops_work) work();
        return true;
    }
    void exit_app(int code) override { exits.push_back(code); }

    std::vector<Emitted> emitted;
    std::vector<int> exits;
    bool running = true;
    bool drops_work = false;
};

}  // namespace vyn::desktop::integration
