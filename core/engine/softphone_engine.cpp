#include "core/engine/softphone_engine.hpp"

#include "core/engine/registration/transport_task.hpp"
#include "core/runtime/fd_wait.hpp"
#include "core/runtime/real_time_clock.hpp"
#include "core/runtime/task.hpp"
#include "core/sip/transport.hpp"
#include "core/sip/ua/client.hpp"

namespace vyn::engine {

SoftphoneEngine::SoftphoneEngine(std::size_t threads)
    : runtime_(std::make_unique<runtime::Runtime>(threads)),
      media_runtime_(std::make_unique<runtime::Runtime>(1, "softphone-media")),
      core_(std::make_shared<EngineCore>(runtime_->executor())) {
    core_->media_executor = media_runtime_->executor();
    std::weak_ptr<TransportTaskHost> host = core_;
    runtime::spawn_detached(runtime_->executor(), sip_transport_task(std::move(host)));
}

SoftphoneEngine::~SoftphoneEngine() {
    // The record goes first so that the transport task finds it gone, then the runtime
    // stops and joins its workers.
    core_.reset();
    runtime_->shutdown();
    media_runtime_->shutdown();
}

PollResult SoftphoneEngine::poll_inbound(std::chrono::nanoseconds budget) {
    if (!runtime::real_time_clock_installed()) return run(engine_poll_inbound(core_, budget));
    const auto deadline = runtime::deadline_after(budget);
    const auto client = core_->current_ua();
    const sip::SharedTransport transport = client ? sip::current_transport(*client) : nullptr;
    if (transport && !transport->is_datagram()) return run(engine_poll_inbound(core_, budget));
    // Without an agent the poll fails at once ("not registered"), with no wait.
    if (transport && !runtime::wait_readable(transport->datagram()->socket->native_handle(), deadline)) {
        // Nothing came, as on nearly every cycle: the poll's other steps run right here, with
        // no coroutine unless one of them has work that waits.
        if (auto current = core_->current_ua()) {
            auto rest = poll_steps_without_message(core_, std::move(current));
            if (!rest) return PollResult(std::optional<std::string>{});
            return poll_loop_.run(std::move(*rest));
        }
    }
    return poll_loop_.run(engine_poll_inbound(core_, std::chrono::nanoseconds::zero()));
}

std::uint64_t dial_cancel_generation(const EngineCore& engine) { return engine.dial_cancel_signal.generation(); }

void cancel_dial(EngineCore& engine) { engine.dial_cancel_signal.raise(); }

bool is_dialling_call(EngineCore& engine, std::string_view call_id) {
    return engine.calls.with([&](const CallTable& calls) {
        auto found = calls.find(std::string(call_id));
        if (found == calls.end()) return false;
        const auto& call = found->second;
        return call.direction == CallDirection::outbound &&
               (call.state == sip::CallState::dialing || call.state == sip::CallState::ringing);
    });
}

void record_call_mute(EngineCore& engine, std::string_view call_id, bool muted, std::uint64_t now) {
    engine.calls.with([&](CallTable& calls) {
        (void)apply_call_event(calls, call_id, muted ? CallEvent::Mute : CallEvent::Unmute, now);
    });
}

std::expected<CallSnapshot, std::string> note_inbound_call(EngineCore& engine, std::string_view call_id,
                                                           std::string_view remote, std::uint64_t now) {
    std::optional<CallSnapshot> entry;
    engine.calls.with([&](CallTable& calls) {
        if (calls.contains(std::string(call_id))) return;
        auto record = new_call_snapshot(call_id, remote, CallDirection::inbound, now);
        record.sipCallId.clear();
        record.ringback = RingbackKind::localTone;
        record.state = sip::CallState::incoming;
        entry = record;
        call_table_insert(calls, call_id, std::move(record));
    });
    if (!entry) return std::unexpected("call already exists: " + std::string(call_id));
    return std::move(*entry);
}

void read_synced_call_table(EngineCore& engine, const std::function<void(const CallTable&)>& read) {
    engine.ua.with([&](const auto& client) {
        if (client) sync_call_table(engine, *client);
    });
    engine.calls.with([&](const CallTable& calls) { read(calls); });
}

std::shared_ptr<media::MediaSession> find_media_session(EngineCore& engine, std::string_view call_id) {
    return engine.media_sessions.with([&](const MediaSessionMap& map) -> std::shared_ptr<media::MediaSession> {
        const auto it = map.find(std::string(call_id));
        return it == map.end() ? nullptr : it->second;
    });
}

void set_mic_gain(EngineCore& engine, std::uint32_t percent) {
    engine.mic_gain.store(percent);
    engine.media_sessions.with([&](MediaSessionMap& sessions) {
        for (auto& [id, session] : sessions) session->shared->mic_gain.store(percent);
    });
}

std::uint32_t mic_gain(const EngineCore& engine) { return engine.mic_gain.load(); }

void select_audio_devices(EngineCore& engine, std::optional<std::string> input, std::optional<std::string> output) {
    set_selected_audio_devices(engine.selected_audio_devices, std::move(input), std::move(output));
}

std::expected<std::string, std::string> call_history_json(EngineCore& engine) {
    return engine.history.with([](const account::CallHistory& history) { return account::history_to_json(history); });
}

void record_call_history(EngineCore& engine, account::HistoryEntry entry) {
    engine.history.with([&](account::CallHistory& history) { account::history_push(history, std::move(entry)); });
}

std::expected<std::string, std::string> voicemail_json(EngineCore& engine) {
    return engine.voicemail.with(
        [](const std::optional<account::VoicemailBox>& box) { return account::voicemail_to_json(box); });
}

std::expected<void, std::string> load_voicemail_messages(EngineCore& engine, std::string_view messages_json) {
    return engine.voicemail.with(
        [&](std::optional<account::VoicemailBox>& box) { return account::load_voicemail(box, messages_json); });
}

std::optional<media::IceGatherReport> last_ice_report(const EngineCore& engine) { return engine.last_ice_report.copy(); }

void install_turn_config(EngineCore& engine, account::TurnConfig config) { engine.turn_config.install(std::move(config)); }

std::expected<std::string, std::string> ice_lab_gather(EngineCore& engine, const media::IceLabProbeOptions& options) {
    return media::ice_lab_gather(engine.turn_config, engine.last_ice_report, options);
}

bool last_recovery_resumed_media(EngineCore& engine) {
    return engine.network_recovery.with([](const NetworkRecoveryState& recovery) {
        return !recovery.reports.empty() && recovery.reports.back().media_resumed;
    });
}

bool has_live_dialog(EngineCore& engine) {
    return engine.ua.with([](const auto& client) {
        if (!client) return false;
        return client->dialogs.with([](const auto& dialogs) {
            for (const auto& [key, dialog] : dialogs)
                if (dialog.state != sip::CallState::ended) return true;
            return false;
        });
    });
}

std::shared_ptr<const RegistrationStatus> published_registration_status(const EngineCore& engine) {
    return engine.status.load();
}

}  // namespace vyn::engine
