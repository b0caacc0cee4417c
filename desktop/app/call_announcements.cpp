#include "desktop/app/call_announcements.hpp"

#include <fmt/format.h>

#include "core/json/writer.hpp"
#include "desktop/audio/routines/call_audio_start.hpp"
#include "desktop/host_state/notify_labels.hpp"
#include "desktop/audio/call_audio_backend.hpp"
#include "manifest/app_identity.hpp"

namespace vyn::desktop {

namespace {

const std::string& display_text(const std::string& party, const NotifyLabels& labels) {
    return party.empty() ? labels.unknown_caller : party;
}

// Runs `fn(core)` under EngineState's mutex; a poisoned mutex skips it.
template <class F>
void with_engine_core(EngineState& state, F&& fn) {
    auto guard = lock_engine(state);
    if (!guard || !**guard) return;
    fn((**guard)->core());
}

}  // namespace

std::string toast_app_id() { return std::string(manifest::kAppIdentifier); }

std::string call_event_payload(std::string_view call_id, std::string_view party) {
    json::Writer w(json::Style::compact);
    w.begin_object();
    w.key("callId");
    w.string(call_id);
    w.key("party");
    w.string(party);
    w.end_object();
    return std::move(w).take();
}

void announce_incoming_call(const AnnouncementPorts& ports, std::string_view call_id, std::string_view party) {
    notify_audio_backend_call(ports.engine_state, call_id);
    const auto labels = current_notify_labels();
    const std::string party_text(party);
    ports.events.emit(kIncomingCallEvent, call_event_payload(call_id, party));
    const bool actions = ports.notifier.show_call_notification(call_id, labels.incoming_title,
                                                               display_text(party_text, labels), labels.answer,
                                                               labels.decline);
    ports.write_stderr(
        fmt::format("desktop: incoming call {} announced, notification actions={}\n", call_id, actions));
}

void bind_ringing_outgoing_call(const AnnouncementPorts& ports, std::string_view call_id) {
    with_engine_core(ports.engine_state, [&](const engine::SharedEngine& core) {
        ports.engine_state.audio->attach_call_capture(core, call_id, true);
    });
}

void announce_missed_call(const AnnouncementPorts& ports, std::string_view call_id, std::string_view party) {
    const auto labels = current_notify_labels();
    const std::string party_text(party);
    ports.events.emit(kMissedCallEvent, call_event_payload(call_id, party));
    if (auto shown = ports.notifier.show_notice(labels.missed_title, display_text(party_text, labels)); !shown) {
        ports.write_stderr(fmt::format("desktop: missed-call notification failed: {}\n", shown.error()));
    }
}

void clear_call_toasts(const AnnouncementPorts& ports) {
    if (auto cleared = ports.notifier.close_posted(); !cleared) {
        ports.write_stderr(fmt::format("desktop: clearing call toasts failed: {}\n", cleared.error()));
    }
}

}  // namespace vyn::desktop
