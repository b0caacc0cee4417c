#include "desktop/app/inbound_bridge.hpp"

#include <thread>
#include <utility>

#include "core/logging/log_ring.hpp"
#include "desktop/audio/routines/ended_call_sweep.hpp"
#include "desktop/logs/sip_summary.hpp"

namespace vyn::desktop {

namespace {

// The cycle keeps going after an installation failed inside the lock: nothing the
// lock guards can be left half-changed for this thread.
update::AutomaticUpdateGuard take_update_lock(update::UpdateState& update) {
    LockRankToken token(LockRank::automatic_update, "automatic_update_lock");
    return update::AutomaticUpdateGuard(std::move(token), update.automatic_update_lock.lock_even_if_poisoned());
}

// The status as the engine would answer a read of it at the time of each answer.
platform::SettledCycle::HeldRead held_status_read(std::shared_ptr<const engine::RegistrationStatus> status) {
    return [status = std::move(status)] {
        using std::chrono::floor;
        using std::chrono::milliseconds;
        const auto held = engine::hold_registration_status(*status, runtime::MonotonicClock::now());
        platform::SettledCycle::HeldAnswer answer{
            .value_json = engine::registration_status_view_to_json(held.view), .hold = {}, .countdowns = {}};
        if (held.holds_for) answer.hold = floor<milliseconds>(*held.holds_for);
        if (held.refresh_in) answer.countdowns.emplace_back("secsUntilRefresh", floor<milliseconds>(*held.refresh_in));
        return answer;
    };
}

}  // namespace

namespace {

class EngineInboundAccess final : public InboundEngineAccess {
  public:
    std::expected<std::optional<std::string>, std::string> poll(engine::SoftphoneEngine& softphone) override {
        auto polled = softphone.poll_inbound(kInboundPollBudget);
        if (!polled) return std::unexpected(polled.error().text());
        return std::move(*polled);
    }
    std::optional<std::string> snapshot(engine::SoftphoneEngine& softphone) override {
        if (!softphone.core()) return std::nullopt;
        return engine::serialize_call_snapshot(*softphone.core());
    }
    std::optional<CallListStamp> stamp(engine::SoftphoneEngine& softphone) override {
        auto core = softphone.core();
        if (!core) return std::nullopt;
        // As the snapshot does first: ringing calls of the far end enter the table here.
        CallListStamp stamp;
        engine::read_synced_call_table(*core, [&](const engine::CallTable& table) { stamp = call_list_stamp(table); });
        return stamp;
    }
    std::shared_ptr<const engine::RegistrationStatus> status(engine::SoftphoneEngine& softphone) override {
        auto core = softphone.core();
        return core ? engine::published_registration_status(*core) : nullptr;
    }
};

}  // namespace

InboundEngineAccess& engine_inbound_access() {
    static EngineInboundAccess access;
    return access;
}

InboundBridge::InboundBridge(update::UpdateState& update, EngineState& engine, InboundState& inbound, AnnouncementPorts ports,
                             AppLog app_log, InboundEngineAccess& access)
    : update_(update),
      engine_(engine),
      inbound_(inbound),
      ports_(std::move(ports)),
      app_log_(std::move(app_log)),
      access_(access) {}

std::expected<std::optional<InboundBridge::ReadList>, std::chrono::milliseconds> InboundBridge::poll_and_sweep() {
    table_quiet_ = false;
    status_.reset();
    auto update_guard = take_update_lock(update_);
    {
        auto engine = lock_engine(engine_);
        if (!engine || !**engine) return std::unexpected(kInboundFailedPause);
        const bool verbose = logging::verbose_logging();
        auto polled = access_.poll(***engine);
        // After the poll, which may have handled a registration's answer.
        status_ = access_.status(***engine);
        if (!polled) return std::unexpected(kInboundFailedPause);
        if (*polled && verbose) app_log_("SIP-IN", logs::sip_summary(**polled));
    }
    std::optional<CallListStamp> stamp;
    std::optional<std::string> call_list;
    {
        auto engine = lock_engine(engine_);
        if (engine && **engine) stamp = access_.stamp(***engine);
        table_quiet_ = stamp && stamp->calls == 0;
        if (stamp && read_stamp_ && *stamp == *read_stamp_ && !stamp->ringing_outbound) {
            // A call in the table, established or ended (ended ones stay for the rest of the
            // day): its list is read again to be sure nothing the stamp does not cover has
            // moved (mute, transfer, codec). Read the same twice, the page's own cycle would
            // learn nothing new: it keeps its answers instead of asking 2.5 times a second
            // through the whole call, and is told as soon as a cycle sees the list move.
            if (stamp->calls > 0 && engine && **engine) {
                auto list = access_.snapshot(***engine);
                table_quiet_ = list && list == last_list_;
                last_list_ = std::move(list);
            }
            return std::nullopt;
        }
        if (engine && **engine) call_list = access_.snapshot(***engine);
        last_list_ = call_list;
    }
    if (!call_list) return std::unexpected(kInboundPause);
    // A failed sweep leaves the calls for the next cycle.
    (void)sweep_ended_calls_from_json(engine_, *call_list);
    return ReadList{std::move(*call_list), stamp};
}

std::chrono::milliseconds InboundBridge::run_cycle() {
    const auto started = settled_ ? settled_->cycle_started() : 0;
    auto read = poll_and_sweep();
    // Before the announcements, so pages drop settled answers before they hear of a call.
    if (settled_) {
        settled_->cycle_ended(started, read.has_value() && table_quiet_);
        if (status_ == told_status_) {
            settled_->status_unchanged(started);
        } else {
            told_status_ = status_;
            settled_->status_moved(started, status_ ? held_status_read(status_) : nullptr);
        }
    }
    if (!read) return read.error();
    if (!*read) return kInboundPause;
    auto views = read_record_views((*read)->json);
    if (!views) return kInboundPause;

    const auto handled = handled_calls_copy(inbound_);
    const auto decisions = reconciler_.reconcile(*views, handled);
    if (decisions.clear_toasts) clear_call_toasts(ports_);
    for (const auto& call : decisions.new_ringing) announce_incoming_call(ports_, call.call_id, call.party);
    for (const auto& id : decisions.ringing_outbound) bind_ringing_outgoing_call(ports_, id);
    for (const auto& call : decisions.missed) announce_missed_call(ports_, call.call_id, call.party);
    read_stamp_ = (*read)->stamp;
    return kInboundPause;
}

void InboundBridge::run(const std::function<void(std::chrono::milliseconds)>& sleep) {
    while (true) sleep(run_cycle());
}

}  // namespace vyn::desktop
