#include "core/engine/calls/invite_transaction.hpp"

#include <fmt/format.h>

#include "core/engine/calls/early_media.hpp"
#include "core/engine/media_updates.hpp"
#include "core/engine/records/transport_engine_error.hpp"
#include "core/runtime/ascii_text.hpp"
#include "core/sdp/negotiated_media.hpp"
#include "core/sdp/session_description.hpp"
#include "core/sip/message_parse.hpp"
#include "core/sip/message_serialize.hpp"
#include "core/sip/text.hpp"
#include "core/sip/transport_error.hpp"
#include "core/sip/ua/client_requests.hpp"
#include "core/sip/ua/digest.hpp"
#include "core/sip/ua/dispatch.hpp"
#include "core/sip/ua/inbound_invite.hpp"
#include "core/sip/ua/invite_response.hpp"
#include "core/sip/ua/sent_invites.hpp"
#include "core/sip/ua/transactions.hpp"

namespace vyn::engine {
namespace {

using Result = std::expected<InviteOutcome, EngineError>;

// Removes the INVITE's response waiter however the transaction ends, also when it is
// dropped unfinished.
class WaiterRegistration {
  public:
    WaiterRegistration(std::shared_ptr<sip::SipClient> client, std::string call_id, std::uint32_t cseq)
        : client_(std::move(client)), call_id_(std::move(call_id)), cseq_(cseq) {
        sip::register_invite_waiter(*client_, call_id_, cseq_);
    }
    WaiterRegistration(const WaiterRegistration&) = delete;
    WaiterRegistration& operator=(const WaiterRegistration&) = delete;
    ~WaiterRegistration() { sip::remove_waiters(*client_, call_id_, cseq_); }

    void move_to(std::uint32_t cseq) {
        if (cseq == cseq_) {
            return;
        }
        sip::remove_waiters(*client_, call_id_, cseq_);
        cseq_ = cseq;
        sip::register_invite_waiter(*client_, call_id_, cseq_);
    }
    std::uint32_t cseq() const { return cseq_; }

  private:
    std::shared_ptr<sip::SipClient> client_;
    std::string call_id_;
    std::uint32_t cseq_;
};

void end_dialog(sip::SipClient& client, const sip::CallKey& key) {
    client.dialogs.with([&](auto& dialogs) {
        if (auto found = dialogs.find(key); found != dialogs.end()) {
            found->second.state = CallState::ended;
        }
    });
    sip::publish_call_update(client, key);
}

std::optional<sip::SipMessage> take_waiting_response(sip::SipClient& client, const std::string& call_id,
                                                     std::uint32_t cseq, bool provisional_seen) {
    return client.response_waiters->with([&](sip::ResponseWaiterList& waiters) -> std::optional<sip::SipMessage> {
        for (sip::ResponseWaiter& waiter : waiters) {
            if (waiter.call_id != call_id || waiter.cseq != cseq || !runtime::ascii_iequals(waiter.method, "INVITE")) {
                continue;
            }
            if (waiter.final_slot) {
                return std::exchange(waiter.final_slot, std::nullopt);
            }
            if (!provisional_seen && waiter.provisional_slot) {
                return std::exchange(waiter.provisional_slot, std::nullopt);
            }
        }
        return std::nullopt;
    });
}

// A hang-up or logout that meets a 2xx already handed to the transaction: the call the
// 2xx made is ended at once, its ACK then a BYE sent. True when that was the case, and
// then no CANCEL is due.
bool end_delivered_answer(const std::shared_ptr<sip::SipClient>& client, const sip::CallKey& key,
                          const std::string& call_id, std::uint32_t cseq) {
    std::optional<sip::SipMessage> final = take_waiting_response(*client, call_id, cseq, true);
    if (!final) {
        return false;
    }
    const std::uint16_t status = final->response()->status;
    if (status < 200 || status > 299) {
        return false;
    }
    end_dialog(*client, key);
    return sip::answer_late_2xx(client, *final);
}

std::string_view transport_word(const sip::SipTransport& transport) {
    if (transport.is_datagram()) {
        return "UDP";
    }
    return transport.stream()->kind == sip::StreamKind::tls ? "TLS" : "TCP";
}

// The ringing steps: the entry rings, its ringback says whether early media came, and
// early media's address (and keys) reach the session.
void note_ringing(EngineCore& engine, sip::SipClient& client, const std::string& call_id) {
    engine.calls.with([&](CallTable& table) { (void)apply_call_event(table, call_id, CallEvent::RemoteRinging, unix_now_secs()); });
    const std::optional<std::string> early = client.dialogs.with([&](auto& dialogs) -> std::optional<std::string> {
        const auto found = dialogs.find(sip::CallKey(call_id));
        if (found == dialogs.end() || !found->second.early_sdp) {
            return std::nullopt;
        }
        return found->second.early_sdp;
    });
    const bool has_early = early && early->find_first_not_of(" \t\r\n") != std::string::npos;
    engine.calls.with([&](CallTable& table) {
        if (auto found = table.find(call_id); found != table.end()) {
            found->second.ringback = has_early ? RingbackKind::earlyMedia : RingbackKind::localTone;
        }
    });
    if (!has_early) {
        return;
    }
    engine.media_sessions.with([&](MediaSessionMap& map) {
        const auto found = map.find(call_id);
        if (found == map.end()) {
            return;
        }
        media::MediaSession& session = *found->second;
        const auto negotiated = sdp::negotiate_sdes_crypto(*early);
        if (!negotiated) {
            return;
        }
        if (session.shared->srtp.installed() && negotiated->srtp) {
            const std::optional<account::SrtpKeyingMaterial> local =
                session.local_offer.with([](sdp::LocalDescription& d) { return d.sdes_keying; });
            (void)media::build_srtp_contexts(session.shared->srtp, local, *negotiated->srtp);
        }
        apply_remote_media(session, *negotiated);
        start_early_media(found->second);
    });
}

// The INVITE the dial sent, read back from its dialog: the transaction repeats it and
// answers a challenge with a copy.
struct DialInvite {
    sip::SipMessage invite;
    std::string request_uri;
    std::uint32_t cseq = 0;
};

std::expected<DialInvite, EngineError> read_dial_invite(sip::SipClient& client, const std::string& call_id) {
    const sip::CallKey key(call_id);
    const std::optional<sip::Dialog> dialog = sip::clone_dialog(client, key);
    if (!dialog) {
        return std::unexpected(EngineError::message(fmt::format("unknown call {}", call_id)));
    }
    if (!dialog->invite) {
        return std::unexpected(EngineError::message(fmt::format("no INVITE for {}", call_id)));
    }
    const std::uint32_t cseq = client.dialogs.with([&](auto& dialogs) -> std::uint32_t {
        const auto found = dialogs.find(key);
        return found != dialogs.end() ? found->second.invite_cseq : 0;
    });
    return DialInvite{*dialog->invite, dialog->remote_target, cseq};
}

bool dialog_live(sip::SipClient& client, const sip::CallKey& key) {
    return client.dialogs.with([&](auto& dialogs) {
        const auto found = dialogs.find(key);
        return found != dialogs.end() && found->second.state != CallState::ended;
    });
}

// The next response read: nothing when this pass only repeated the INVITE, read
// something else or waited in vain.
using NextResponse = std::expected<std::optional<sip::SipMessage>, EngineError>;

// One pass after another until the INVITE has its outcome: first whether the dial was
// stopped or ran out of time, then the next response, then what that response asks for.
class InviteTransaction {
  public:
    InviteTransaction(std::shared_ptr<sip::SipClient> client, SharedEngine engine, std::string call_id,
                      DialWatch watch, DialInvite sent)
        : client_(std::move(client)),
          engine_(std::move(engine)),
          call_id_(std::move(call_id)),
          key_(call_id_),
          watch_(watch),
          invite_(std::move(sent.invite)),
          request_uri_(std::move(sent.request_uri)),
          waiter_(client_, call_id_, sent.cseq),
          cseq_(sent.cseq),
          timers_(runtime::MonotonicClock::now(),
                  ring_timeout_from_account(static_cast<std::uint32_t>(client_->ring_timeout.count()))) {}

    asio::awaitable<Result> run() {
        for (;;) {
            if (std::optional<Result> stopped = end_if_stopped()) {
                co_return std::move(*stopped);
            }
            const auto now = runtime::MonotonicClock::now();
            if (timers_.expired(now)) {
                end_dialog(*client_, key_);
                co_return ended(timers_.ringing() ? InviteEnd::timed_out_ringing : InviteEnd::timed_out);
            }
            NextResponse response = co_await next_response(now);
            if (!response) {
                co_return std::unexpected(std::move(response.error()));
            }
            if (!*response) {
                continue;
            }
            if (std::optional<Result> outcome = co_await take_response(std::move(**response))) {
                co_return std::move(*outcome);
            }
        }
    }

  private:
    Result ended(InviteEnd end, std::uint16_t status = 0) const {
        return Result(InviteOutcome{end, status, timers_.provisional_seen()});
    }

    // A logout, a cancel or a dialog ended elsewhere ends the transaction.
    std::optional<Result> end_if_stopped() {
        const bool logged_out = engine_->logout_signal.generation() != watch_.logout_generation;
        if (logged_out || engine_->dial_cancel_signal.generation() != watch_.cancel_generation) {
            const InviteEnd end = logged_out ? InviteEnd::logged_out : InviteEnd::cancelled;
            if (end_delivered_answer(client_, key_, call_id_, cseq_)) {
                return Result(InviteOutcome{end, 0, false});
            }
            // A provisional another reader took in counts: the CANCEL may go at once.
            if (take_waiting_response(*client_, call_id_, cseq_, false)) {
                timers_.on_provisional(runtime::MonotonicClock::now());
            }
            return ended(end);
        }
        if (!dialog_live(*client_, key_)) {
            (void)end_delivered_answer(client_, key_, call_id_, cseq_);
            return ended(InviteEnd::final_status, 487);
        }
        return std::nullopt;
    }

    // A response another reader handed over comes first; else the INVITE is repeated
    // when due, or the transport read.
    asio::awaitable<NextResponse> next_response(runtime::MonotonicClock::time_point now) {
        std::optional<sip::SipMessage> waiting = take_waiting_response(*client_, call_id_, cseq_, !timers_.calling());
        if (waiting) {
            co_return NextResponse(std::move(waiting));
        }
        if (timers_.retransmit_due(now)) {
            if (auto sent = co_await retransmit(); !sent) {
                co_return std::unexpected(std::move(sent.error()));
            }
            co_return NextResponse(std::nullopt);
        }
        co_return co_await read_response(now);
    }

    asio::awaitable<std::expected<void, EngineError>> retransmit() {
        const bool still_live = dialog_live(*client_, key_);
        const sip::SharedTransport bound = sip::call_transport_or_current(*client_, key_);
        // A stream delivers the first write or fails: it is never written again.
        if (still_live && bound->is_datagram()) {
            auto sent = co_await write_invite(client_, invite_, bound);
            if (!sent) {
                co_return std::unexpected(std::move(sent.error()));
            }
        }
        timers_.note_retransmit(runtime::MonotonicClock::now());
        co_return std::expected<void, EngineError>{};
    }

    // Reads one message: a request is dispatched, a response of another transaction
    // routed to it; only this INVITE's responses come back.
    asio::awaitable<NextResponse> read_response(runtime::MonotonicClock::time_point now) {
        const sip::SharedTransport current = sip::current_transport(*client_);
        auto read = co_await sip::read_framed_message(*current, timers_.read_timeout(now));
        if (!read) {
            if (read.error().kind == sip::TransportError::Kind::Timeout) {
                co_return NextResponse(std::nullopt);
            }
            co_return std::unexpected(transport_engine_error(std::move(read.error())));
        }
        sip::trace_sip(*client_, "in", "RESPONSE", read->text);
        auto parsed = sip::parse_sip_message(read->text);
        if (!parsed) {
            co_return NextResponse(std::nullopt);  // stray text never ends the dial
        }
        (void)co_await sip::ack_final_invite_response(client_, *parsed);
        if (parsed->is_request()) {
            auto reply = std::make_shared<sip::SipTransport>(sip::clone_sip_transport(*current, read->source));
            (void)sip::handle_sip_message(client_, read->text, std::move(reply));
            co_return NextResponse(std::nullopt);
        }
        if (!response_matches_invite(*parsed, call_id_, cseq_)) {
            sip::route_response(client_, *parsed);
            co_return NextResponse(std::nullopt);
        }
        co_return NextResponse(std::move(*parsed));
    }

    // The outcome a response makes, or nothing while the transaction goes on.
    asio::awaitable<std::optional<Result>> take_response(sip::SipMessage response) {
        const std::uint16_t status = response.response()->status;
        switch (classify_invite_response(status, authenticated_)) {
            case InviteResponseAction::drop: co_return std::nullopt;
            case InviteResponseAction::provisional:
            case InviteResponseAction::ringing:
                timers_.on_provisional(runtime::MonotonicClock::now());
                sip::apply_invite_response(*client_, key_, response);
                if (status >= 180) {
                    note_ringing(*engine_, *client_, call_id_);
                }
                co_return std::nullopt;
            case InviteResponseAction::answered: {
                sip::apply_invite_response(*client_, key_, response);
                auto acked = co_await sip::send_ack_for_2xx_and_wait(client_, key_);
                if (!acked) {
                    co_return Result(std::unexpected(EngineError::message(acked.error())));
                }
                co_return ended(InviteEnd::answered);
            }
            case InviteResponseAction::final_failure: end_dialog(*client_, key_); co_return ended(InviteEnd::final_status, status);
            case InviteResponseAction::answer_challenge: break;
        }
        co_return co_await answer_challenge(response, status);
    }

    // One digest answer per dial; a challenge for a realm not ours is final.
    asio::awaitable<std::optional<Result>> answer_challenge(const sip::SipMessage& response, std::uint16_t status) {
        auto selected = sip::select_auth_challenge(response);
        if (!selected) {
            co_return Result(std::unexpected(EngineError::message(std::string(kChallengeParseFailedText))));
        }
        if (!sip::challenge_realm_is_ours(*client_, selected->challenge)) {
            end_dialog(*client_, key_);
            co_return ended(InviteEnd::final_status, status);
        }
        const std::uint32_t nc = sip::digest_nonce_counter(*client_, selected->challenge.nonce);
        const std::string cnonce = sip::random_alnum(16);
        const sip::SipMethod method = sip::SipMethod::known(sip::SipMethod::Kind::INVITE);
        const std::string credentials = sip::build_digest_credentials(
            client_->account.username, request_uri_, method, client_->account.ha1, selected->challenge, cnonce, nc);
        cseq_ = sip::take_cseq(*client_);
        sip::set_header(invite_.headers, "CSeq", fmt::format("{} INVITE", cseq_));
        sip::set_header(invite_.headers, selected->answer_header, credentials);
        const sip::SharedTransport transport = sip::call_transport_or_current(*client_, key_);
        sip::set_header(invite_.headers, "Via",
                        authenticated_invite_via(transport_word(*transport), sip::contact_host_for_client(*client_),
                                                 sip::random_alnum(12)));
        client_->dialogs.with([&](auto& dialogs) {
            if (auto found = dialogs.find(key_); found != dialogs.end()) {
                found->second.invite = invite_;
                found->second.invite_cseq = cseq_;
            }
        });
        waiter_.move_to(cseq_);
        sip::track_sent_invite(*client_, invite_, transport);
        auto sent = co_await write_invite(client_, invite_, transport);
        if (!sent) {
            co_return Result(std::unexpected(std::move(sent.error())));
        }
        timers_.restart_after_challenge(runtime::MonotonicClock::now());
        authenticated_ = true;
        co_return std::nullopt;
    }

    std::shared_ptr<sip::SipClient> client_;
    SharedEngine engine_;
    std::string call_id_;
    sip::CallKey key_;
    DialWatch watch_;
    sip::SipMessage invite_;
    std::string request_uri_;
    WaiterRegistration waiter_;
    std::uint32_t cseq_;
    InviteTimers timers_;
    bool authenticated_ = false;
};

}  // namespace

asio::awaitable<std::expected<void, EngineError>> write_invite(std::shared_ptr<sip::SipClient> client,
                                                               sip::SipMessage invite, sip::SharedTransport transport) {
    std::string text = sip::serialize_sip_message(invite);
    sip::trace_sip(*client, "out", "INVITE", text);
    auto sent = co_await sip::stream_send_message(*transport, std::move(text));
    if (!sent) {
        co_return std::unexpected(transport_engine_error(std::move(sent.error())));
    }
    co_return std::expected<void, EngineError>{};
}

asio::awaitable<Result> await_invite_outcome(std::shared_ptr<sip::SipClient> client, SharedEngine engine,
                                             std::string call_id, DialWatch watch) {
    auto sent = read_dial_invite(*client, call_id);
    if (!sent) {
        co_return std::unexpected(std::move(sent.error()));
    }
    InviteTransaction transaction(std::move(client), std::move(engine), std::move(call_id), watch, std::move(*sent));
    co_return co_await transaction.run();
}

}  // namespace vyn::engine
