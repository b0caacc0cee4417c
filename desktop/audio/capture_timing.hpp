#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/record.hpp"

namespace vyn::audio {

// A copy of a call's microphone capture timing and counters. Times are Unix
// milliseconds; each field is consistent on its own, not with the others.
struct CaptureTiming {
    std::optional<std::uint64_t> device_open_epoch_ms;  // capture started at
    std::optional<std::uint64_t> attached_epoch_ms;     // first attach
    std::optional<std::uint64_t> first_frame_epoch_ms;  // first push
    std::optional<std::uint64_t> hand_off_epoch_ms;     // last rebind
    std::optional<std::string> error;                   // the input error text
    std::optional<std::string> owner;                   // the bound call id
    std::uint64_t device_open_ms = 0;
    std::uint64_t frames_produced = 0;
    std::uint64_t frames_pushed = 0;
    std::uint64_t frames_rejected = 0;
    std::uint64_t frames_paced = 0;
    std::uint64_t frames_dropped = 0;
    std::uint64_t attach_to_first_frame_ms = 0;
    std::uint64_t hand_offs = 0;
    bool attached = false;

    bool operator==(const CaptureTiming&) const = default;
};

// The keys are written in the host's order, not in member order.
inline auto json_describe(json::tag_t<CaptureTiming>) {
    using T = CaptureTiming;
    return json::record<T>(
        "CaptureTiming", json::required("device_open_ms", &T::device_open_ms),
        json::required("device_open_epoch_ms", &T::device_open_epoch_ms),
        json::required("frames_produced", &T::frames_produced), json::required("frames_pushed", &T::frames_pushed),
        json::required("frames_rejected", &T::frames_rejected), json::required("frames_paced", &T::frames_paced),
        json::required("attached_epoch_ms", &T::attached_epoch_ms),
        json::required("first_frame_epoch_ms", &T::first_frame_epoch_ms), json::required("error", &T::error),
        json::required("frames_dropped", &T::frames_dropped), json::required("attached", &T::attached),
        json::required("attach_to_first_frame_ms", &T::attach_to_first_frame_ms),
        json::required("owner", &T::owner), json::required("hand_offs", &T::hand_offs),
        json::required("hand_off_epoch_ms", &T::hand_off_epoch_ms));
}

// Compact JSON of the timing; absent values are null.
std::string serialize_audio_stats(const CaptureTiming& timing);

}  // namespace vyn::audio
