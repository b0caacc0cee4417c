#include "core/engine/calls/transfers.hpp"

#include <fmt/format.h>

#include "core/engine/call_table_ops.hpp"
#include "core/engine/calls/call_target.hpp"
#include "core/engine/calls/dial.hpp"
#include "core/engine/calls/hold_resume.hpp"
#include "core/engine/call_teardown.hpp"
#include "core/engine/calls/bye.hpp"
#include "core/engine/calls/transfer_followup.hpp"
#include "core/engine/calls/transfer_texts.hpp"
#include "core/engine/dialog_summary.hpp"
#include "core/sip/ua/client_requests.hpp"
#include "core/sip/ua/refer_notify.hpp"
#include "core/sip/ua/route_set.hpp"
#include "core/sip/ua/transactions.hpp"

namespace vyn::engine {
namespace {

// The REFER in the call's dialog and what its final message means. The error is the
// text the operation fails with.
asio::awaitable<std::expected<void, std::string>> refer_exchange(std::shared_ptr<sip::SipClient> client,
                                                                 std::string call_id, sip::Dialog dialog,
                                                                 std::string refer_to) {
    const sip::CallKey key(call_id);
    const std::uint32_t cseq = sip::take_cseq(*client);
    if (auto opened = sip::begin_pending_refer(*client, key, dialog, cseq); !opened) {
        co_return std::unexpected(opened.error());
    }
    const sip::SipMethod refer = sip::SipMethod::known(sip::SipMethod::Kind::REFER);
    std::optional<std::string_view> remote_tag;
    if (dialog.remote_tag) {
        remote_tag = *dialog.remote_tag;
    }
    sip::SipHeaders headers =
        sip::build_request(*client, refer, dialog.call_id, dialog.local_tag, dialog.remote_uri, remote_tag, cseq);
    headers.push_back(sip::SipHeader{"Refer-To", std::move(refer_to)});
    headers.push_back(sip::SipHeader{"Event", "refer"});
    headers.push_back(
        sip::SipHeader{"Referred-By", fmt::format("<sip:{}@{}>", client->account.username, client->account.realm)});
    sip::SipMessage request =
        sip::new_routed_request(refer, dialog.remote_target, dialog.route_set, std::move(headers), std::nullopt);
    auto outcome = co_await sip::send_request(client, std::move(request));
    if (!outcome) {
        if (const auto pending = sip::take_pending_refer(*client, key)) {
            sip::record_transfer_event(*client, key, pending->id, sip::TransferOutcome::failed_no_response, 0);
        }
        co_return std::unexpected(outcome.error());
    }
    const std::optional<sip::SipMessage> final_message = *outcome;
    sip::register_refer_transfer(*client, key, final_message);
    const sip::SipStatusLine* status = outcome->response();
    if (status == nullptr) {
        co_return std::unexpected(std::string(kReferNonResponseText));
    }
    if (status->status < 200 || status->status > 299) {
        co_return std::unexpected(refer_failed_text(status->status));
    }
    co_return std::expected<void, std::string>{};
}

// The closing steps every transfer runs whatever its exchange gave.
asio::awaitable<std::expected<void, EngineError>> close_transfer(SharedEngine engine,
                                                                 std::shared_ptr<sip::SipClient> client,
                                                                 std::string call_id,
                                                                 std::optional<std::string> error) {
    co_await refer_transfer_followup(engine, client);
    if (const auto summary = call_dialog_snapshot(*client, call_id); summary && summary->state == CallState::ended) {
        co_await teardown_ended_calls(engine, client);
    }
    if (!error) {
        co_return std::expected<void, EngineError>{};
    }
    const bool still_pending = engine->calls.with([&](const CallTable& table) {
        const auto found = table.find(call_id);
        return found != table.end() && found->second.transferStatus &&
               found->second.transferStatus->state == TransferState::pending;
    });
    if (still_pending) {
        (void)set_transfer_status(*engine, call_id, TransferStatus{TransferState::failed, std::nullopt});
    }
    co_return std::unexpected(EngineError::message(std::move(*error)));
}

}  // namespace

asio::awaitable<std::expected<void, EngineError>> engine_blind_transfer(SharedEngine engine, std::string call_id,
                                                                        std::string target) {
    const std::shared_ptr<sip::SipClient> client = engine->current_ua();
    if (!client) {
        co_return std::unexpected(EngineError::message("not registered"));
    }
    // A refused target changes nothing: no status, nothing sent.
    if (auto valid = validate_call_target(target); !valid) {
        co_return std::unexpected(EngineError::message(valid.error()));
    }
    if (auto pending = set_transfer_status(*engine, call_id, TransferStatus{}); !pending) {
        co_return std::unexpected(EngineError::message(pending.error()));
    }
    std::optional<std::string> error;
    if (auto dialog = sip::clone_dialog(*client, sip::CallKey(call_id)); !dialog) {
        error = "unknown call";
    } else {
        const std::string refer_to = fmt::format("<{}>", wrap_call_target(target, client->account.realm));
        auto exchanged = co_await refer_exchange(client, call_id, std::move(*dialog), refer_to);
        if (!exchanged) {
            error = exchanged.error();
        }
    }
    co_return co_await close_transfer(engine, client, call_id, std::move(error));
}

asio::awaitable<std::expected<std::string, EngineError>> engine_start_attended_transfer(SharedEngine engine,
                                                                                        std::string call_id,
                                                                                        std::string target) {
    if (auto held = co_await engine_hold(engine, call_id); !held) {
        co_return std::unexpected(held.error());
    }
    auto dialled = co_await dial_unless_logout(engine, target);
    if (!dialled) {
        co_return std::unexpected(dialled.error());
    }
    const std::string consult = *dialled;
    auto linked = engine->calls.with([&](CallTable& table) -> std::expected<void, std::string> {
        const auto first = table.find(call_id);
        if (first == table.end()) {
            return std::unexpected(fmt::format("unknown call {}", call_id));
        }
        if (first->second.state != CallState::active && first->second.state != CallState::held) {
            return std::unexpected(fmt::format("illegal transition {} --{}--> (call {})",
                                               call_state_name(first->second.state),
                                               call_event_name(CallEvent::StartAttendedTransfer), call_id));
        }
        first->second.consultCallId = consult;
        first->second.held = true;
        first->second.state = CallState::held;
        const auto second = table.find(consult);
        if (second == table.end()) {
            return std::unexpected(fmt::format("unknown call {}", consult));
        }
        second->second.parentCallId = call_id;
        return {};
    });
    if (!linked) {
        co_return std::unexpected(EngineError::message(linked.error()));
    }
    co_return consult;
}

asio::awaitable<std::expected<void, EngineError>> engine_complete_attended_transfer(SharedEngine engine,
                                                                                    std::string call_id) {
    const std::optional<std::string> consult = engine->calls.with([&](const CallTable& table) -> std::optional<std::string> {
        const auto found = table.find(call_id);
        return found != table.end() ? found->second.consultCallId : std::nullopt;
    });
    if (!consult) {
        co_return std::unexpected(EngineError::message("attended transfer requires a consultation call"));
    }
    const std::shared_ptr<sip::SipClient> client = engine->current_ua();
    if (!client) {
        co_return std::unexpected(EngineError::message("not registered"));
    }
    if (auto pending = set_transfer_status(*engine, call_id, TransferStatus{}); !pending) {
        co_return std::unexpected(EngineError::message(pending.error()));
    }
    std::optional<std::string> error;
    const auto consult_dialog = sip::clone_dialog(*client, sip::CallKey(*consult));
    const auto first_dialog = sip::clone_dialog(*client, sip::CallKey(call_id));
    if (!consult_dialog) {
        error = std::string(kUnknownConsultCallText);
    } else if (!first_dialog) {
        error = std::string(kUnknownHeldCallText);
    } else if (!consult_dialog->remote_tag) {
        error = std::string(kConsultNoRemoteTagText);
    } else {
        const std::string refer_to = build_replaces_refer_to(consult_dialog->remote_uri, consult_dialog->call_id,
                                                             *consult_dialog->remote_tag, consult_dialog->local_tag);
        auto exchanged = co_await refer_exchange(client, call_id, *first_dialog, refer_to);
        if (!exchanged) {
            error = exchanged.error();
        }
    }
    co_return co_await close_transfer(engine, client, call_id, std::move(error));
}

}  // namespace vyn::engine
