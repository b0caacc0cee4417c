#include "core/engine/calls/dial.hpp"

#include <fmt/format.h>

#include <shared_mutex>

#include "core/engine/call_audio_bind.hpp"
#include "core/engine/call_table_ops.hpp"
#include "core/engine/call_teardown.hpp"
#include "core/engine/calls/answer_codecs.hpp"
#include "core/engine/calls/bye.hpp"
#include "core/engine/calls/call_media.hpp"
#include "core/engine/calls/call_target.hpp"
#include "core/engine/calls/cancel_request.hpp"
#include "core/engine/calls/dial_ice.hpp"
#include "core/engine/calls/hangup.hpp"
#include "core/engine/calls/invite_transaction.hpp"
#include "core/engine/calls/srtp_policy.hpp"
#include "core/engine/inbound_poll.hpp"
#include "core/engine/media_updates.hpp"
#include "core/media/local_address.hpp"
#include "core/media/local_media.hpp"
#include "core/media/telephone_event_format.hpp"
#include "core/sdp/negotiated_media.hpp"
#include "core/sdp/session_description.hpp"
#include "core/sip/text.hpp"
#include "core/sip/transport_error.hpp"
#include "core/sip/ua/client_requests.hpp"
#include "core/sip/ua/inbound_invite.hpp"
#include "core/sip/ua/owed_cancel.hpp"
#include "core/sip/ua/sent_invites.hpp"
#include "core/sip/ua/transactions.hpp"

namespace vyn::engine {
namespace {

using Dialled = std::expected<std::string, EngineError>;

constexpr int kInboundDrainPasses = 16;

// Brings the tables up to date before a call is placed: pending inbound work taken in,
// ended calls torn down and their entries dropped, the agent's housekeeping run.
asio::awaitable<void> refresh_engine_tables(SharedEngine engine) {
    for (int pass = 0; pass < kInboundDrainPasses; ++pass) {
        auto polled = co_await engine_poll_inbound(engine, std::chrono::nanoseconds(0));
        if (!polled || !*polled) {
            break;
        }
    }
    if (auto client = engine->current_ua()) {
        co_await teardown_ended_calls(engine, client);
    }
    const std::vector<std::string> ended = engine->calls.with([](const CallTable& table) {
        std::vector<std::string> ids;
        for (const auto& [id, entry] : table) {
            if (entry.state == CallState::ended) {
                ids.push_back(id);
            }
        }
        return ids;
    });
    for (const std::string& id : ended) {
        engine->calls.with([&](CallTable& table) { table.erase(id); });
    }
    engine->ua.with([](std::shared_ptr<sip::SipClient>& client) {
        if (client) {
            sip::client_session_tick(*client);
        }
    });
}

// The answered call: remote media, SRTP keys and the start of media. Fails only when a
// required SRTP answer came without keys; the call is then ended with a BYE.
asio::awaitable<std::expected<void, EngineError>> complete_answered_call(SharedEngine engine,
                                                                         std::shared_ptr<sip::SipClient> client,
                                                                         std::shared_ptr<media::MediaSession> session,
                                                                         std::string call_id,
                                                                         media::SrtpOfferMode mode) {
    bool answer_has_keys = false;
    if (const auto answer = dialog_stored_sdp(*client, call_id)) {
        if (const auto negotiated = sdp::negotiate_sdes_crypto(*answer)) {
            apply_remote_media(*session, *negotiated);
            const sdp::SessionDescription parsed = sdp::parse_sdp_media(*answer);
            media::set_telephone_event_format(
                *session->shared,
                media::telephone_event_in_force(parsed.codecs, sdp::parse_codec_name(negotiated->codec_name)));
            answer_has_keys = negotiated->srtp.has_value();
            if (answer_has_keys && mode != media::SrtpOfferMode::None) {
                const auto local = session->local_offer.with([](sdp::LocalDescription& d) { return d.sdes_keying; });
                (void)media::build_srtp_contexts(session->shared->srtp, local, *negotiated->srtp);
            }
        }
    }
    // A required-SRTP call never runs keyless, also when the 2xx had no usable SDP.
    if (dial_answer_lacks_required_keys(mode, answer_has_keys)) {
        (void)co_await send_bye(client, call_id);
        co_await stop_and_remove_media(engine, call_id);
        engine->calls.with([&](CallTable& table) { (void)apply_call_event(table, call_id, CallEvent::Hangup, unix_now_secs()); });
        co_return std::unexpected(EngineError::message(std::string(kSrtpPeerAnsweredWithoutText)));
    }
    start_answered_call_media(*client, call_id, session);
    engine->calls.with([&](CallTable& table) { (void)apply_call_event(table, call_id, CallEvent::RemoteAnswered, unix_now_secs()); });
    co_return std::expected<void, EngineError>{};
}

// What a dial needs once the target and the account are known good.
struct DialAccount {
    account::AccountConfig account;
    std::shared_ptr<sip::SipClient> client;
    media::SrtpOfferMode mode = media::SrtpOfferMode::None;
};

// The checks before anything is prepared: the target, the account and the registered
// agent of that account, the SRTP policy for its transport.
asio::awaitable<std::expected<DialAccount, EngineError>> check_dial(SharedEngine engine, std::string target) {
    if (auto valid = validate_call_target(target); !valid) {
        co_return std::unexpected(EngineError::message(valid.error()));
    }
    co_await refresh_engine_tables(engine);

    const std::optional<account::AccountConfig> account = engine->clone_account();
    if (!account) {
        co_return std::unexpected(EngineError::message("not configured"));
    }
    const std::shared_ptr<sip::SipClient> client = engine->current_ua();
    if (!client || !sip::same_account_identity(client->account, *account)) {
        co_return std::unexpected(EngineError::message("not registered"));
    }
    co_await drain_ready_sip_messages(client);
    const auto mode = dial_srtp_mode(account->media_security, account->registrar.transport);
    if (!mode) {
        co_return std::unexpected(EngineError::message(mode.error()));
    }
    co_return DialAccount{*account, client, *mode};
}

struct PreparedMedia {
    std::shared_ptr<media::MediaSession> session;
    sdp::LocalDescription offer;
};

// The call's media session and its offer; a required-SRTP offer has its keys installed
// before the INVITE leaves.
asio::awaitable<std::expected<PreparedMedia, EngineError>> prepare_dial_media(SharedEngine engine,
                                                                              const DialAccount& dial) {
    auto prepared = co_await prepare_call_media(*engine, dial.account, dial.mode);
    if (!prepared) {
        co_return std::unexpected(prepared.error());
    }
    std::shared_ptr<media::MediaSession> session = std::move(*prepared);
    const std::uint16_t rtp_port = [&] {
        const std::shared_lock lock(session->shared->local_endpoint_mutex);
        return session->shared->local_endpoint.port;
    }();
    if (auto gathered = refresh_dial_ice_report(*engine, rtp_port); !gathered) {
        co_return std::unexpected(gathered.error());
    }
    const sdp::LocalDescription offer = session->local_offer.with([](sdp::LocalDescription& d) { return d; });
    if (dial.mode == media::SrtpOfferMode::Required && offer.sdes_keying) {
        if (auto installed = install_srtp_contexts(*session, *offer.sdes_keying); !installed) {
            co_return std::unexpected(EngineError::message(installed.error()));
        }
    }
    co_return PreparedMedia{std::move(session), offer};
}

struct OutgoingInvite {
    std::string call_id;
    std::string local_tag;
    std::string request_uri;
    std::uint32_t cseq = 0;
    sip::SipMessage invite;
};

OutgoingInvite build_dial_invite(sip::SipClient& client, const account::AccountConfig& account,
                                 const std::string& target, const std::string& offer_sdp) {
    const std::string request_uri = wrap_call_target(target, account.realm);
    const std::string call_id = fmt::format("{}@{}", sip::random_alnum(16), account.realm);
    const std::string local_tag = sip::random_alnum(8);
    const std::uint32_t cseq = sip::take_cseq(client);
    const sip::SipMethod invite_method = sip::SipMethod::known(sip::SipMethod::Kind::INVITE);
    sip::SipHeaders headers =
        sip::build_request(client, invite_method, call_id, local_tag, request_uri, std::nullopt, cseq);
    headers.push_back(sip::SipHeader{"Supported", "timer, replaces"});
    headers.push_back(sip::SipHeader{"Session-Expires", "180;refresher=uac"});
    headers.push_back(sip::SipHeader{"Content-Type", "application/sdp"});
    sip::SipMessage invite = sip::new_sip_request(invite_method, request_uri, std::move(headers), offer_sdp);
    return OutgoingInvite{call_id, local_tag, request_uri, cseq, std::move(invite)};
}

// The outgoing dialog enters the agent, the INVITE's waiter is registered, and the
// INVITE is written.
asio::awaitable<std::expected<void, EngineError>> send_dial_invite(std::shared_ptr<sip::SipClient> client,
                                                                   const OutgoingInvite& outgoing,
                                                                   const std::string& offer_sdp) {
    const std::string& call_id = outgoing.call_id;
    const sip::CallKey key(call_id);
    client->dialogs.with([&](auto& dialogs) {
        dialogs.insert_or_assign(key, sip::new_outgoing_dialog(call_id, outgoing.local_tag, outgoing.request_uri,
                                                               outgoing.invite, outgoing.cseq, offer_sdp,
                                                               runtime::MonotonicClock::now()));
    });
    co_await drain_ready_sip_messages(client);
    client->current_call_id.with([&](std::optional<std::string>& current) { current = call_id; });
    sip::publish_call_update(*client, key);
    const sip::SharedTransport transport = sip::current_transport(*client);
    sip::bind_call_transport(*client, key, transport);
    sip::register_invite_waiter(*client, call_id, outgoing.cseq);
    sip::track_sent_invite(*client, outgoing.invite, transport);
    co_return co_await write_invite(client, outgoing.invite, transport);
}

// Once the INVITE is out: the call enters the table as dialing, its session the
// engine's media, and the call's audio is bound to it.
std::expected<void, EngineError> enter_dialing_call(EngineCore& engine, const std::string& call_id,
                                                    const std::string& target,
                                                    const std::shared_ptr<media::MediaSession>& session) {
    const auto inserted = engine.calls.with([&](CallTable& table) -> std::expected<void, std::string> {
        if (table.contains(call_id)) {
            return std::unexpected(fmt::format("call already exists: {}", call_id));
        }
        CallSnapshot entry = new_call_snapshot(call_id, target, CallDirection::outbound, unix_now_secs());
        entry.state = CallState::dialing;  // the state machine moves a dial on from dialing
        call_table_insert(table, call_id, std::move(entry));
        return {};
    });
    if (!inserted) {
        return std::unexpected(EngineError::message(inserted.error()));
    }
    engine.media_sessions.with([&](MediaSessionMap& map) { map.insert_or_assign(call_id, session); });
    engine.timing_marks.with([&](auto& marks) { marks.insert_or_assign(call_id, new_timing_marks()); });
    engine.pending_device_open.with([&](auto& pending) {
        if (auto found = pending.find(call_id); found != pending.end()) {
            mark_second_timing_once(*session, found->second);
        }
    });
    bind_call_audio(engine, call_id, *session);
    adopt_pending_capture_frame(engine, call_id, *session);
    return {};
}

void end_outgoing_dialog(sip::SipClient& client, const sip::CallKey& key) {
    client.dialogs.with([&](auto& dialogs) {
        if (auto found = dialogs.find(key); found != dialogs.end()) {
            found->second.state = CallState::ended;
        }
    });
}

// A broken transaction still ends the call, so no dialing entry or bound RTP port
// outlives it; the reply stays the transaction's own error.
asio::awaitable<void> end_broken_dial(SharedEngine engine, std::shared_ptr<sip::SipClient> client,
                                      std::string call_id, std::string target) {
    const sip::CallKey key(call_id);
    // The far end has seen the INVITE once it answered provisionally: it is cancelled.
    const auto dialog = sip::clone_dialog(*client, key);
    if (dialog && (dialog->state == CallState::ringing || dialog->remote_tag)) {
        (void)co_await cancel_outgoing_invite(client, call_id);
    }
    end_outgoing_dialog(*client, key);
    sip::publish_call_update(*client, key);
    co_await dial_failure_cleanup(engine, call_id, target, 500);
}

// A cancelled or unanswered ringing INVITE: cancelled at once once the far end has
// answered provisionally, else the CANCEL is owed to its first provisional.
asio::awaitable<void> cancel_unanswered_invite(std::shared_ptr<sip::SipClient> client, std::string call_id,
                                               bool provisional_seen) {
    const sip::CallKey key(call_id);
    if (provisional_seen) {
        (void)co_await cancel_outgoing_invite(client, call_id);
    } else if (const auto dialog = sip::clone_dialog(*client, key); dialog && dialog->invite) {
        // Not yet: the far end may not have the INVITE; its first provisional sends it.
        sip::owe_cancel(*client, call_id, dialog->invite_cseq,
                        build_cancel_request(*dialog->invite, dialog->invite_cseq),
                        sip::call_transport_or_current(*client, key));
    }
}

}  // namespace

asio::awaitable<void> dial_failure_cleanup(SharedEngine engine, std::string call_id, std::string target,
                                           std::uint16_t status) {
    co_await stop_and_remove_media(engine, call_id);
    engine->timing_marks.with([&](auto& marks) { marks.erase(call_id); });
    engine->calls.with([&](CallTable& table) { (void)apply_call_event(table, call_id, CallEvent::Hangup, unix_now_secs()); });
    const auto snapshot = call_snapshot(*engine, call_id);
    account::HistoryEntry entry;
    entry.id = call_id;
    entry.remote = target;
    entry.direction = account::CallDirection::outbound;
    entry.outcome = account::failed_dial_outcome(status);
    entry.startedAt = static_cast<std::int64_t>(unix_now_secs());
    if (snapshot && !snapshot->sipCallId.empty()) {
        entry.sipCallId = snapshot->sipCallId;
    }
    engine->history.with([&](account::CallHistory& history) { account::history_push(history, std::move(entry)); });
}

asio::awaitable<Dialled> engine_dial(SharedEngine engine, std::string target, std::uint64_t cancel_generation) {
    const std::uint64_t logout_generation = engine->logout_signal.generation();
    auto dial = co_await check_dial(engine, target);
    if (!dial) {
        co_return std::unexpected(std::move(dial.error()));
    }
    const std::shared_ptr<sip::SipClient> client = dial->client;
    auto prepared = co_await prepare_dial_media(engine, *dial);
    if (!prepared) {
        co_return std::unexpected(std::move(prepared.error()));
    }
    const std::shared_ptr<media::MediaSession> session = prepared->session;
    const std::string& offer_sdp = prepared->offer.sdp_text;

    const OutgoingInvite outgoing = build_dial_invite(*client, dial->account, target, offer_sdp);
    const std::string& call_id = outgoing.call_id;
    if (auto sent = co_await send_dial_invite(client, outgoing, offer_sdp); !sent) {
        co_return std::unexpected(std::move(sent.error()));
    }
    if (auto entered = enter_dialing_call(*engine, call_id, target, session); !entered) {
        co_return std::unexpected(std::move(entered.error()));
    }

    const DialWatch watch{logout_generation, cancel_generation};
    auto outcome = co_await await_invite_outcome(client, engine, call_id, watch);
    if (!outcome) {
        co_await end_broken_dial(engine, client, call_id, target);
        co_return std::unexpected(outcome.error());
    }
    switch (outcome->end) {
        case InviteEnd::answered: {
            auto completed = co_await complete_answered_call(engine, client, session, call_id, dial->mode);
            if (!completed) {
                co_return std::unexpected(completed.error());
            }
            co_return call_id;
        }
        case InviteEnd::logged_out:
            // The logout hangs the call up; nothing more is sent from here.
            co_return std::unexpected(EngineError::message(std::string(kCallCancelledByLogoutText)));
        case InviteEnd::cancelled:
        case InviteEnd::timed_out_ringing:
            co_await cancel_unanswered_invite(client, call_id, outcome->provisional_seen);
            break;
        case InviteEnd::final_status:
        case InviteEnd::timed_out: break;
    }
    end_outgoing_dialog(*client, sip::CallKey(call_id));
    co_await dial_failure_cleanup(engine, call_id, target, dial_cleanup_status(*outcome));
    co_return std::unexpected(EngineError::message(dial_failure_text(*outcome)));
}

asio::awaitable<Dialled> dial_unless_logout(SharedEngine engine, std::string target,
                                            std::optional<std::uint64_t> cancel_generation) {
    const std::uint64_t started = engine->logout_signal.generation();
    const std::uint64_t cancel = cancel_generation.value_or(engine->dial_cancel_signal.generation());
    auto guard = co_await engine->engine_lock.lock();
    if (engine->logout_signal.generation() != started) {
        co_return std::unexpected(EngineError::message(std::string(kLogoutInProgressText)));
    }
    auto dialled = co_await engine_dial(engine, std::move(target), cancel);
    if (engine->logout_signal.generation() != started) {
        co_return std::unexpected(EngineError::message(std::string(kCallCancelledByLogoutText)));
    }
    co_return dialled;
}

}  // namespace vyn::engine
