#include "core/engine/call_table_ops.hpp"

#include "core/engine/records/call_history_entry.hpp"
#include "core/engine/records/status_json.hpp"

namespace vyn::engine {

void sync_call_table(EngineCore& engine, sip::SipClient& client) {
    const std::uint64_t now = unix_now_secs();
    // Only the far end's calls are entered here; ours are entered when dialled.
    for (const auto& id : collect_dialog_ids(client)) {
        const auto summary = call_dialog_snapshot(client, id);
        if (!summary) continue;
        if (!summary->inbound) {
            // An answered call of ours that the far end ended: its BYE may have been read
            // by any reader of the transport (a registration, a hold, another call's dial).
            if (summary->state != CallState::ended) continue;
            engine.calls.with([&](CallTable& table) {
                const auto it = table.find(id);
                if (it != table.end() && (it->second.state == CallState::active || it->second.state == CallState::held))
                    (void)apply_call_event(table, id, CallEvent::Hangup, now);
            });
            continue;
        }
        engine.calls.with([&](CallTable& table) {
            if (auto it = table.find(id); it != table.end()) {
                if (summary->state == CallState::ended && it->second.state != CallState::ended) {
                    (void)apply_call_event(table, id, CallEvent::Hangup, now);
                }
            } else if (summary->state == CallState::ringing || summary->state == CallState::incoming) {
                (void)insert_incoming_call(table, id, summary->remote, now);
            } else if (summary->state == CallState::ended) {
                (void)insert_incoming_call(table, id, summary->remote, now);
                (void)apply_call_event(table, id, CallEvent::Hangup, now);
            }
            call_entry_set_text(table, id, summary->sip_call_id);
        });
    }
}

std::optional<std::string> live_codec_name(const media::MediaSession& session) {
    if (!session.remote_media_applied.load()) return std::nullopt;
    const sdp::VoiceCodec codec = session.shared->negotiated_codec.with([](const auto& c) { return c; });
    switch (codec) {
        case sdp::VoiceCodec::Pcmu: return "PCMU";
        case sdp::VoiceCodec::Pcma: return "PCMA";
        case sdp::VoiceCodec::Opus: return "opus";
        default: return std::nullopt;
    }
}

std::optional<std::string> live_codec_for(EngineCore& engine, std::string_view call_id) {
    const auto session = engine.media_sessions.with([&](const MediaSessionMap& map) {
        const auto it = map.find(std::string(call_id));
        return it == map.end() ? nullptr : it->second;
    });
    return session ? live_codec_name(*session) : std::nullopt;
}

std::optional<CallSnapshot> call_snapshot(EngineCore& engine, std::string_view call_id) {
    engine.ua.with([&](const auto& client) {
        if (client) sync_call_table(engine, *client);
    });
    auto copy = engine.calls.with([&](const CallTable& table) -> std::optional<CallSnapshot> {
        const auto it = table.find(std::string(call_id));
        if (it == table.end()) return std::nullopt;
        return it->second;
    });
    if (!copy) return std::nullopt;
    copy->codec = live_codec_for(engine, call_id);
    return copy;
}

std::string serialize_call_snapshot(EngineCore& engine) {
    engine.ua.with([&](const auto& client) {
        if (client) sync_call_table(engine, *client);
    });
    std::vector<CallSnapshot> copies = engine.calls.with([](const CallTable& table) { return collect_call_entries(table); });
    {
        std::lock_guard sessions_lock(engine.media_sessions.mutex);
        std::lock_guard ua_lock(engine.ua.mutex);
        const auto& sessions = engine.media_sessions.value;
        const auto& client = engine.ua.value;
        for (auto& copy : copies) {
            const auto it = sessions.find(copy.callId);
            copy.codec = it == sessions.end() ? std::nullopt : live_codec_name(*it->second);
            if (!client) continue;
            if (auto summary = call_dialog_snapshot(*client, copy.callId)) {
                if (!summary->remote.empty()) copy.remote = summary->remote;
                copy.displayName = summary->display_name;
            }
        }
    }
    return call_snapshots_to_json(copies);
}

std::vector<std::string> collect_active_calls(EngineCore& engine) {
    return engine.ua.with([](const auto& client) {
        std::vector<std::string> ids;
        if (!client) return ids;
        client->dialogs.with([&](const auto& dialogs) {
            for (const auto& [key, dialog] : dialogs) ids.push_back(dialog.call_id);
        });
        return ids;
    });
}

std::vector<std::string> collect_ringing_inbound_ids(EngineCore& engine) {
    return engine.ua.with([](const auto& client) {
        std::vector<std::string> ids;
        if (!client) return ids;
        client->dialogs.with([&](const auto& dialogs) {
            for (const auto& [key, dialog] : dialogs) {
                if (dialog.inbound && (dialog.state == CallState::ringing || dialog.state == CallState::incoming)) {
                    ids.push_back(dialog.call_id);
                }
            }
        });
        return ids;
    });
}

std::expected<void, std::string> set_transfer_status(EngineCore& engine, std::string_view call_id,
                                                     TransferStatus status) {
    auto updated = engine.calls.with([&](CallTable& table) -> std::optional<CallSnapshot> {
        const auto it = table.find(std::string(call_id));
        if (it == table.end()) return std::nullopt;
        it->second.transferStatus = status;
        return it->second;
    });
    if (!updated) return std::unexpected(call_error_text(CallError::unknown_call(std::string(call_id))));
    engine.post_event(CallUpdatedEvent{std::move(*updated)});
    return {};
}

void unlink_consult_call(CallTable& table, std::string_view call_id) {
    const auto it = table.find(std::string(call_id));
    if (it == table.end() || !it->second.consultCallId) return;
    const std::string consult = *std::exchange(it->second.consultCallId, std::nullopt);
    if (auto other = table.find(consult); other != table.end()) other->second.parentCallId.reset();
}

void append_call_history(EngineCore& engine, const CallSnapshot& call, account::HistoryOutcome outcome,
                         std::int64_t now) {
    if (!engine.recorded_calls.with([&](auto& recorded) { return recorded.insert(call.callId).second; })) return;
    auto entry = history_entry_for_call(call, outcome, now);
    engine.history.with([&](account::CallHistory& history) { (void)append_history_once(history, std::move(entry)); });
}

void adopt_pending_capture_frame(EngineCore& engine, std::string_view call_id, media::MediaSession& session) {
    std::lock_guard pending_lock(engine.pending_capture_frames.mutex);
    auto& pending = engine.pending_capture_frames.value;
    const auto it = pending.find(std::string(call_id));
    if (it == pending.end()) return;
    const Instant arrived = it->second;
    pending.erase(it);
    session.shared->stats.with([](auto& stats) { stats.capture_frames_offered += 1; });
    session.shared->capture_watchdog.note_capture_activity(arrived);
}

}  // namespace vyn::engine
