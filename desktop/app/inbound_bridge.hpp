#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/engine/softphone_engine.hpp"
#include "desktop/app/call_announcements.hpp"
#include "desktop/app/call_list_stamp.hpp"
#include "desktop/host_state/engine_state.hpp"
#include "desktop/app/inbound_reconcile.hpp"
#include "desktop/host_state/inbound_state.hpp"
#include "desktop/platform/shell/settled_cycle.hpp"
#include "desktop/update/update_state.hpp"

namespace vyn::desktop {

inline constexpr std::chrono::milliseconds kInboundPollBudget{60};
inline constexpr std::chrono::milliseconds kInboundPause{60};
inline constexpr std::chrono::milliseconds kInboundFailedPause{250};

// How a cycle reaches the engine; tests implement it over a script.
class InboundEngineAccess {
  public:
    virtual ~InboundEngineAccess() = default;

    // One inbound poll with the cycle's budget: the SIP message text it handled, if any,
    // or the error's display text.
    virtual std::expected<std::optional<std::string>, std::string> poll(engine::SoftphoneEngine& softphone) = 0;
    // The call list as JSON, or nothing when it cannot be produced.
    virtual std::optional<std::string> snapshot(engine::SoftphoneEngine& softphone) = 0;
    // The stamp of the call list the snapshot would give now (the table brought in line
    // with the agent's dialogs first), or nothing when unknown. Without a stamp every
    // cycle reads the list.
    virtual std::optional<CallListStamp> stamp(engine::SoftphoneEngine& softphone) = 0;
    // The registration status the engine has published (a new one at every publish), or
    // none. Without it pages' status reads always go to the engine.
    virtual std::shared_ptr<const engine::RegistrationStatus> status(engine::SoftphoneEngine& softphone) = 0;
};

// The engine's own inbound poll and call-list snapshot; it keeps no state, so every
// bridge shares the one.
InboundEngineAccess& engine_inbound_access();

// The body of the "softphone-inbound" thread: drives the engine's inbound poll between
// commands, releases the host data of ended calls and announces ringing and missed
// calls. A cycle whose call list has the stamp of the list the last cycle read, with no
// outgoing call ringing, ends after the poll: the list would sweep nothing and announce
// nothing, so it is not read; with no call in the table it is not even built (an idle app
// polls all day), with calls it is built only to tell whether it moved.
//
// Lock order within a cycle: the automatic-update lock first (taken even when
// poisoned) and held until the call list is read and swept; under it EngineState's
// engine mutex is taken and given back for the poll, again for the snapshot and again
// inside the sweep. InboundState's lock is taken afterwards, alone; the announcements
// take the engine mutex one call at a time with nothing else held.
class InboundBridge {
  public:
    using AppLog = std::function<void(std::string_view level, std::string_view line)>;

    InboundBridge(update::UpdateState& update, EngineState& engine, InboundState& inbound, AnnouncementPorts ports,
                  AppLog app_log, InboundEngineAccess& access = engine_inbound_access());

    // Each cycle tells `settled` whether it left the call table quiet, and the registration
    // status it read; the pages' own cycles and status reads may then answer themselves.
    void report_to(std::shared_ptr<platform::SettledCycle> settled) { settled_ = std::move(settled); }

    // One cycle; returns the pause before the next.
    std::chrono::milliseconds run_cycle();

    // Cycles for the life of the process, pausing with `sleep`.
    [[noreturn]] void run(const std::function<void(std::chrono::milliseconds)>& sleep);

    const InboundReconciler& reconciler() const { return reconciler_; }

  private:
    struct ReadList {
        std::string json;
        std::optional<CallListStamp> stamp;
    };
    // Steps under the automatic-update lock: the poll, the stamp, the snapshot and the
    // sweep. The call list with its stamp, nothing when the list is the one last read,
    // or the pause when the cycle ends here.
    std::expected<std::optional<ReadList>, std::chrono::milliseconds> poll_and_sweep();

    update::UpdateState& update_;
    EngineState& engine_;
    InboundState& inbound_;
    AnnouncementPorts ports_;
    AppLog app_log_;
    InboundEngineAccess& access_;
    InboundReconciler reconciler_;
    std::optional<CallListStamp> read_stamp_;  // of the list the last complete cycle read
    std::shared_ptr<platform::SettledCycle> settled_;
    // The current cycle's poll succeeded and left the table with nothing that can change
    // between cycles: no call, or calls whose list read the same as before.
    bool table_quiet_ = false;
    std::optional<std::string> last_list_;  // the last list read
    std::shared_ptr<const engine::RegistrationStatus> status_;       // read by the current cycle
    std::shared_ptr<const engine::RegistrationStatus> told_status_;  // the last one `settled_` was given
};

}  // namespace vyn::desktop
