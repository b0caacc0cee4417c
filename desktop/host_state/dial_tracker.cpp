/*
 * Follows each dial through begin, reach_engine and finish, while a hang-up on another thread may
 * cancel or look it up by provisional id. Each method takes the one mutex for its whole body, so a
 * cancel and an arrival at the engine can't both win.
 */
#include "desktop/host_state/dial_tracker.hpp"

#include <utility>

namespace vyn::desktop {

std::uint64_t DialTracker::begin(std::optional<std::string> pending_id) {
    std::lock_guard lock(mutex_);
    // Numbers start at 1 and are not reused; the 17th dial pushes out the first.
    dials_.push_back(Dial{++next_, std::move(pending_id), std::nullopt});
    while (dials_.size() > kRememberedDials) dials_.pop_front();
    return next_;
}

bool DialTracker::reach_engine(std::uint64_t dial) {
    std::lock_guard lock(mutex_);
    for (auto& entry : dials_) {
        if (entry.number != dial) continue;
        if (entry.cancelled) return false;
        entry.at_engine = true;
        return true;
    }
    // A dial whose entry has been pushed out has no cancel mark left and may go on.
    return true;
}

bool DialTracker::cancel_before_engine(std::string_view pending_id) {
    std::lock_guard lock(mutex_);
    // Newest first, so a provisional id used twice means its latest dial.
    for (auto entry = dials_.rbegin(); entry != dials_.rend(); ++entry) {
        if (!entry->pending_id || *entry->pending_id != pending_id) continue;
        if (entry->outcome || entry->at_engine) return false;
        // No outcome is set here: find still reports the dial as in flight until finish is called.
        entry->cancelled = true;
        return true;
    }
    return false;
}

void DialTracker::finish(std::uint64_t dial, std::optional<std::string> call_id) {
    std::lock_guard lock(mutex_);
    for (auto& entry : dials_) {
        if (entry.number != dial) continue;
        entry.outcome = call_id ? Lookup{Stage::returned, std::move(call_id)} : Lookup{Stage::ended_without_call, std::nullopt};
        return;
    }
}

bool DialTracker::dial_in_flight() const {
    std::lock_guard lock(mutex_);
    for (const auto& entry : dials_) {
        // at_engine stays set after the dial ends, so the outcome has to be tested too.
        if (entry.at_engine && !entry.outcome) return true;
    }
    return false;
}

std::optional<DialTracker::Lookup> DialTracker::find(std::string_view pending_id) const {
    std::lock_guard lock(mutex_);
    for (auto entry = dials_.rbegin(); entry != dials_.rend(); ++entry) {
        if (entry->pending_id && *entry->pending_id == pending_id) {
            return entry->outcome ? *entry->outcome : Lookup{Stage::in_flight, std::nullopt};
        }
    }
    return std::nullopt;
}

std::optional<DialTracker::Lookup> DialTracker::latest_outcome() const {
    std::lock_guard lock(mutex_);
    if (dials_.empty()) return std::nullopt;
    return dials_.back().outcome;
}

}  // namespace vyn::desktop
