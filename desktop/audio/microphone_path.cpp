/*
 * Paces captured microphone frames into the media bridge on 20 ms slots. capture_frame_callback
 * copies the current target, queues the frame in a ring, sheds backlog and then pushes whatever is
 * due, while the helpers keep counters per capture and per call. target_mutex is released before
 * pacing_mutex is taken; the mutex of the per-call map is taken inside pacing_mutex and held only
 * briefly.
 */
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>

#include "desktop/audio/capture_shared.hpp"

namespace vyn::audio {

namespace {

constexpr auto kSlot = std::chrono::milliseconds(20);
// A frame may go up to a whole slot before its slot: the media session's send task holds
// it until its own tick, so two frames that a late delivery brings together both go on,
// and only a longer backlog waits here.
constexpr auto kEarly = std::chrono::milliseconds(20);
constexpr std::string_view kRejectedPrefix = "microphone frame rejected: ";

// Totals are keyed by call id and live for the whole process, so they carry on when a call gets a
// new CaptureShared.
struct PacingTotalsMap {
    std::mutex mutex;
    std::map<std::string, PacingTotals, std::less<>> totals;
};

PacingTotalsMap& pacing_totals_map() {
    static PacingTotalsMap map;
    return map;
}

// Called with the map's mutex held.
PacingTotals& pacing_totals_entry(PacingTotalsMap& map, std::string_view call_id) {
    auto it = map.totals.find(call_id);
    if (it == map.totals.end()) it = map.totals.emplace(std::string(call_id), PacingTotals{}).first;
    return it->second;
}

// Below about -40 dBFS throughout: a frame whose loss no one hears.
bool quiet_frame(const PcmFrame& frame) {
    // One sample of 328 or more, either sign, makes the frame audible. Widening to int first lets
    // -32768 become 32768 without overflow.
    return std::ranges::all_of(frame, [](std::int16_t x) { return std::abs(static_cast<int>(x)) < 328; });
}

std::uint64_t whole_ms(Instant from, Instant to) {
    // Without this, a reversed pair would wrap to a huge unsigned value. Parts of a millisecond
    // are cut off.
    if (to < from) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

// Acts on the first successful push only. first_attach is copied and its mutex released first, so
// that mutex is never held together with first_push_mutex here.
void note_first_push(CaptureShared& capture, engine::MediaBridge& bridge, const std::string& call_id) {
    std::optional<Instant> attach;
    {
        const std::lock_guard lock(capture.first_attach_mutex);
        attach = capture.first_attach;
    }
    const std::lock_guard lock(capture.first_push_mutex);
    if (capture.first_push) return;
    const Instant now = runtime::MonotonicClock::now();
    capture.first_push = now;
    {
        const std::lock_guard time_lock(capture.first_push_time_mutex);
        capture.first_push_time = unix_now_ms();
    }
    if (attach) capture.attach_to_first_push_ms.store(whole_ms(*attach, now));
    bridge.media_bridge_note_device_open(call_id);
}

}  // namespace

std::uint64_t unix_now_ms() {
    const auto since = runtime::current_clock().wall_now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

CaptureShared::CaptureShared(std::uint32_t device_rate)
    : created_at(runtime::MonotonicClock::now()), resampler(device_rate), device_sample_rate(device_rate) {
    mono.reserve(4096);
    frames.reserve(8);
}

// Returns a snapshot; asking about an unknown call creates a zero entry for it.
PacingTotals capture_pacing_totals(const std::string& call_id) {
    auto& map = pacing_totals_map();
    const std::lock_guard lock(map.mutex);
    return pacing_totals_entry(map, call_id);
}

// Only does the counting; the caller moves the ring's head. A frame already counted as paced
// changes sides: paced 5 and dropped 2 become 4 and 3.
void drop_pending_frame(CaptureShared& capture, const PendingCaptureFrame& entry) {
    capture.frames_dropped.fetch_add(1, std::memory_order_relaxed);
    if (entry.paced) capture.frames_paced.fetch_sub(1, std::memory_order_relaxed);
    auto& map = pacing_totals_map();
    const std::lock_guard lock(map.mutex);
    auto& totals = pacing_totals_entry(map, entry.call_id);
    if (entry.paced && totals.paced > 0) totals.paced -= 1;
    totals.dropped += 1;
}

void note_frame_rejection(CaptureShared& capture, const std::optional<std::string>& text) {
    if (text) {
        capture.input_error.set(std::string(kRejectedPrefix) + *text);
        return;
    }
    const auto stored = capture.input_error.get();
    // A successful push clears only a rejection text; an input error from another source stays.
    if (stored && stored->size() >= 26 && stored->starts_with("microphone frame rejected:")) capture.input_error.clear();
}

void capture_frame_callback(CaptureShared& capture, const PcmFrame& frame, Instant now) {
    engine::SharedMediaBridge bridge;
    std::string call_id;
    {
        const std::lock_guard lock(capture.target_mutex);
        if (!capture.target) {
            capture.frames_dropped.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        if (!capture.target->sending) {
            capture.frames_dropped.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        // Copied out so that the pushes below run without holding target_mutex.
        bridge = capture.target->bridge;
        call_id = capture.target->call_id;
    }

    const std::lock_guard pacing(capture.pacing_mutex);
    auto& ring = capture.pending;
    capture.pacing_standing.note_depth(capture.pending_count, now);
    capture.pacing_standing.note_delivery(now);
    // A full ring gives up its oldest frame, so the newest audio always finds a slot.
    if (capture.pending_count == kPacingQueueFrames) {
        drop_pending_frame(capture, ring[capture.pending_head]);
        capture.pending_head = (capture.pending_head + 1) % kPacingQueueFrames;
        capture.pending_count -= 1;
    }
    auto& slot = ring[(capture.pending_head + capture.pending_count) % kPacingQueueFrames];
    slot.call_id = call_id;
    slot.frame = frame;
    // Slots are reused, so a flag left by an earlier frame must be reset or this one would never
    // be counted as paced.
    slot.paced = false;
    capture.pending_count += 1;
    while (capture.pending_count > kPacingFramesKept &&
           capture.pacing_standing.should_drop(1, quiet_frame(ring[capture.pending_head].frame), now)) {
        drop_pending_frame(capture, ring[capture.pending_head]);
        capture.pending_head = (capture.pending_head + 1) % kPacingQueueFrames;
        capture.pending_count -= 1;
        capture.pacing_standing.note_dropped(1);
    }

    // With no slot set and now at 100 ms, the first frame goes at 100 and the second takes slot
    // 120, just within the deadline; the third would be due at 140 and waits.
    const Instant deadline = now + kEarly;
    while (true) {
        const Instant due = capture.next_slot.value_or(now);
        if (due > deadline || capture.pending_count == 0) break;
        PendingCaptureFrame& entry = ring[capture.pending_head];
        // Up to one slot late, the grid is kept: due 100 and now 115 give 120. Later than that it
        // restarts from now: due 100 and now 130 give 150, so a stall does not earn a burst of
        // overdue slots.
        capture.next_slot = (now > due + kSlot ? now : due) + kSlot;
        const auto pushed = bridge->media_bridge_push(call_id, entry.frame);
        // The frame leaves the ring whatever the push returned; a failed push is not retried.
        capture.pending_head = (capture.pending_head + 1) % kPacingQueueFrames;
        capture.pending_count -= 1;
        if (pushed) {
            note_frame_rejection(capture, std::nullopt);
            capture.frames_pushed.fetch_add(1, std::memory_order_relaxed);
            note_first_push(capture, *bridge, call_id);
        } else if (pushed.error().starts_with("no media session")) {
            capture.frames_dropped.fetch_add(1, std::memory_order_relaxed);
        } else {
            capture.frames_rejected.fetch_add(1, std::memory_order_relaxed);
            note_frame_rejection(capture, pushed.error());
        }
    }
    capture.pacing_standing.note_depth(capture.pending_count, now);
    if (capture.pending_count > 0) {
        // Checking the newest frame is enough: each callback adds one, and those still waiting
        // ahead of it were marked by their own callbacks.
        auto& newest = ring[(capture.pending_head + capture.pending_count - 1) % kPacingQueueFrames];
        if (!newest.paced) {
            newest.paced = true;
            capture.frames_paced.fetch_add(1, std::memory_order_relaxed);
            auto& map = pacing_totals_map();
            const std::lock_guard lock(map.mutex);
            pacing_totals_entry(map, call_id).paced += 1;
        }
    }
}

}  // namespace vyn::audio
