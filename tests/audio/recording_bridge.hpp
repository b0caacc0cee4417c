#pragma once

// A media bridge that records the calls it was pushed for and answers from a script.

#include <deque>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/media_bridge.hpp"

namespace vyn::audio {

// A bridge that records pushes and answers from a script.
struct RecordingBridge final : engine::MediaBridge {
    std::vector<std::string> pushes;
    std::deque<std::string> refusals;  // "" accepts
    int device_open = 0;
    std::expected<void, std::string> media_bridge_push(std::string_view call_id,
                                                       std::span<const std::int16_t>) override {
        pushes.emplace_back(call_id);
        if (refusals.empty()) return {};
        auto r = refusals.front();
        refusals.pop_front();
        if (r.empty()) return {};
        return std::unexpected(r);
    }
    void media_bridge_note_device_open(std::string_view) override { ++device_open; }
};

}  // namespace vyn::audio
