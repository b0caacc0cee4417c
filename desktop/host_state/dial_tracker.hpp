#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vyn::desktop {

// Dials from the moment the command arrives (they may wait on the update lock and the
// engine mutex first), the one at the engine, and how recent dials ended, behind a
// short lock of its own so that a hang-up can look without the engine mutex: the front
// end knows a dialled leg only by its provisional id until the dial replies.
//
// Lock order: taken alone, never while waiting for anything.
class DialTracker {
  public:
    enum class Stage { in_flight, ended_without_call, returned };
    struct Lookup {
        Stage stage;
        std::optional<std::string> call_id;  // with `returned`
    };

    // A dial with this provisional id (or none) arrives; it is in flight from now on.
    std::uint64_t begin(std::optional<std::string> pending_id);
    // It reaches the engine: false when a hang-up cancelled it before, and then it must
    // not dial.
    bool reach_engine(std::uint64_t dial);
    // A hang-up for this provisional id: true when the dial had not reached the engine
    // and now never will; false when there is no such dial waiting (one at the engine
    // is cancelled through the engine).
    bool cancel_before_engine(std::string_view pending_id);
    // It ended with the new call's id, or without a call.
    void finish(std::uint64_t dial, std::optional<std::string> call_id);

    // Whether a dial is at the engine.
    bool dial_in_flight() const;
    // What became of the dial with this provisional id, when one is known.
    std::optional<Lookup> find(std::string_view pending_id) const;
    // How the latest dial ended (none while it runs, or before any).
    std::optional<Lookup> latest_outcome() const;

  private:
    struct Dial {
        std::uint64_t number = 0;
        std::optional<std::string> pending_id;
        std::optional<Lookup> outcome;  // none while in flight
        bool at_engine = false;
        bool cancelled = false;
    };
    // Enough ended dials for a hang-up that arrives just after its dial replied.
    static constexpr std::size_t kRememberedDials = 16;

    mutable std::mutex mutex_;
    std::uint64_t next_ = 0;    // guarded by mutex_
    std::deque<Dial> dials_;    // guarded by mutex_; newest last
};

}  // namespace vyn::desktop
