#include "core/engine/calls/transfer_followup.hpp"

#include <vector>

#include "core/engine/call_table_ops.hpp"
#include "core/engine/calls/hangup.hpp"
#include "core/engine/calls/hold_resume.hpp"
#include "core/engine/call_teardown.hpp"
#include "core/engine/calls/bye.hpp"
#include "core/engine/calls/transfer_texts.hpp"
#include "core/engine/dialog_summary.hpp"
#include "core/engine/records/call_history_entry.hpp"

namespace vyn::engine {
namespace {

std::optional<CallSnapshot> entry_of(EngineCore& engine, const std::string& id) {
    return engine.calls.with([&](const CallTable& table) -> std::optional<CallSnapshot> {
        if (auto found = table.find(id); found != table.end()) {
            return found->second;
        }
        return std::nullopt;
    });
}

void diagnose(EngineCore& engine, std::string_view label, std::string text) {
    engine.post_event(DiagnosticEvent{std::string(label), std::move(text)});
}

asio::awaitable<void> transfer_succeeded(SharedEngine engine, std::shared_ptr<sip::SipClient> client,
                                         const CallSnapshot& transferred) {
    const std::int64_t t = static_cast<std::int64_t>(unix_now_secs());
    std::vector<std::string> calls{transferred.callId};
    const bool attended = transferred.consultCallId.has_value();
    if (attended) {
        calls.push_back(*transferred.consultCallId);
    }
    // In an attended transfer the far end replaces us in the consultation call; only
    // that call is ended from here.
    for (const std::string& id : calls) {
        if (attended && id == transferred.callId) {
            continue;
        }
        const auto summary = client ? call_dialog_snapshot(*client, id) : std::nullopt;
        if (!summary || summary->state == CallState::ended) {
            continue;
        }
        auto bye = co_await send_bye(client, id);
        if (!bye) {
            diagnose(*engine, kReferByeLabel, obsolete_call_bye_diagnostic(id, bye.error()));
        }
    }
    std::vector<CallSnapshot> kept;
    for (const std::string& id : calls) {
        auto entry = entry_of(*engine, id);
        if (!entry) {
            continue;
        }
        if (entry->state != CallState::ended) {
            const CallEvent event = (id == transferred.callId && attended) ? CallEvent::CompleteAttendedTransfer
                                                                            : CallEvent::BlindTransfer;
            auto applied = engine->calls.with(
                [&](CallTable& table) { return apply_call_event(table, id, event, static_cast<std::uint64_t>(t)); });
            if (!applied) {
                continue;
            }
            entry = *applied;
        }
        kept.push_back(*entry);
    }
    for (const CallSnapshot& entry : kept) {
        (void)set_transfer_status(*engine, entry.callId, TransferStatus{TransferState::succeeded, std::nullopt});
        append_call_history(*engine, entry, account::HistoryOutcome::transferred, t);
    }
    co_await teardown_ended_calls(engine, client);
}

asio::awaitable<void> transfer_failed(SharedEngine engine, std::shared_ptr<sip::SipClient> client,
                                      const CallSnapshot& transferred, TransferStatus status) {
    if (transferred.consultCallId) {
        (void)co_await engine_hangup(engine, *transferred.consultCallId);
        auto resumed = co_await engine_resume(engine, transferred.callId);
        if (!resumed) {
            diagnose(*engine, kReferRestoreLabel, restore_after_failure_diagnostic(transferred.callId, resumed.error().text()));
        }
        engine->calls.with([&](CallTable& table) { unlink_consult_call(table, transferred.callId); });
        co_await teardown_ended_calls(engine, client);
    }
    (void)set_transfer_status(*engine, transferred.callId, status);
    const std::int64_t t = static_cast<std::int64_t>(unix_now_secs());
    if (const auto entry = entry_of(*engine, transferred.callId); entry && entry->state == CallState::ended) {
        append_call_history(*engine, *entry, teardown_history_outcome(*entry), t);
    }
}

asio::awaitable<void> transfer_timed_out(SharedEngine engine, const CallSnapshot& transferred) {
    (void)set_transfer_status(*engine, transferred.callId, TransferStatus{TransferState::timed_out, std::nullopt});
    if (transferred.consultCallId) {
        auto resumed = co_await engine_resume(engine, transferred.callId);
        if (!resumed) {
            diagnose(*engine, kReferTimeoutResumeLabel,
                     restore_after_timeout_diagnostic(transferred.callId, resumed.error().text()));
        }
    }
}

}  // namespace

TransferStatus transfer_status_for(const sip::TransferEvent& event) {
    switch (event.outcome) {
        case sip::TransferOutcome::succeeded: return TransferStatus{TransferState::succeeded, std::nullopt};
        case sip::TransferOutcome::timed_out: return TransferStatus{TransferState::timed_out, std::nullopt};
        case sip::TransferOutcome::failed: return TransferStatus{TransferState::failed, event.status};
        case sip::TransferOutcome::failed_no_response: break;
    }
    return TransferStatus{TransferState::failed, std::nullopt};
}

asio::awaitable<void> refer_transfer_followup(SharedEngine engine, std::shared_ptr<sip::SipClient> client) {
    if (!client) {
        co_return;
    }
    const std::deque<sip::TransferEvent> events =
        client->transfer_events.with([](std::deque<sip::TransferEvent>& queue) { return std::exchange(queue, {}); });
    for (const sip::TransferEvent& event : events) {
        const auto entry = entry_of(*engine, event.call_key.text());
        if (!entry || !entry->transferStatus || entry->transferStatus->state != TransferState::pending) {
            continue;
        }
        const TransferStatus status = transfer_status_for(event);
        switch (status.state) {
            case TransferState::succeeded: co_await transfer_succeeded(engine, client, *entry); break;
            case TransferState::failed: co_await transfer_failed(engine, client, *entry, status); break;
            case TransferState::timed_out: co_await transfer_timed_out(engine, *entry); break;
            case TransferState::pending: break;
        }
    }
}

}  // namespace vyn::engine
