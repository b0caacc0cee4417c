#pragma once

// The ring watch of a dialled call: waits for the engine to name the new outgoing
// call, opens a speaker for its ringback on a thread of its own and starts the
// ringback thread; the sessions it records, and how one ends and is summed up.

#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "desktop/audio/early_media_watch.hpp"
#include "desktop/platform/audio_host/audio_host.hpp"

namespace vyn::audio {

inline constexpr std::string_view kRingWatchThreadName = "softphone-ring-watch";

// One ringing outgoing call's session. Locks: each handle lock is taken alone.
struct RingbackRecord {
    std::string call_id;
    std::shared_ptr<AudioShared> shared;
    StopFlag stop;
    std::mutex ringback_thread_mutex;
    std::optional<FinishableThread> ringback_thread;  // under ringback_thread_mutex
    std::mutex speaker_thread_mutex;
    std::optional<FinishableThread> speaker_thread;  // under speaker_thread_mutex
};

using SharedRingbackRecord = std::shared_ptr<RingbackRecord>;

// The backend's ringback sessions by call id. Its lock is taken alone.
struct RingbackTable {
    std::mutex mutex;
    std::unordered_map<std::string, SharedRingbackRecord> records;  // under mutex
    // Records a newer call's session dropped: their threads run on until their call
    // ends, and are ended with the backend at the latest.
    std::vector<SharedRingbackRecord> dropped;  // under mutex
};

// Takes the handle out of its slot (under `mutex`) and waits for the thread within the
// budget, without the lock: joined when it finished, else left running on its own.
void join_thread_within_budget(std::mutex& mutex, std::optional<FinishableThread>& slot,
                               std::chrono::milliseconds budget, std::chrono::milliseconds poll);

struct RingWatchSetup {
    std::optional<std::string> previous_call_id;
    SharedRingEngineView view;
    engine::SharedEngine engine;  // the speaker plays the far end's early media from it
    std::shared_ptr<platform::AudioHost> host;
    std::shared_ptr<RingbackTable> table;
    AudioLogFunction log;
    RingbackTiming timing;
};

// The body of "softphone-ring-watch"; a stop request ends it at its next look.
void speaker_ring_watch(std::stop_token stop, RingWatchSetup setup);

// Ends the call's recorded session (stop flag, mode Silent), logs its summary and
// joins its two threads within their budgets. The record stays in the table.
void log_ringback_summary(RingbackTable& table, std::string_view call_id, const AudioLogFunction& log,
                          const RingbackTiming& timing);

// Ends the dropped sessions' threads (stop flag, then the joins within their budgets).
void end_dropped_ringbacks(RingbackTable& table, const RingbackTiming& timing);

}  // namespace vyn::audio
