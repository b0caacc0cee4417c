#include "core/engine/calls/bye.hpp"

#include <chrono>

#include "core/engine/calls/transfer_texts.hpp"
#include "core/runtime/ascii_text.hpp"
#include "core/sip/message_parse.hpp"
#include "core/sip/ua/answer_retransmission.hpp"
#include "core/sip/ua/client_requests.hpp"
#include "core/sip/ua/dispatch.hpp"
#include "core/sip/ua/inbound_invite.hpp"
#include "core/sip/ua/route_set.hpp"
#include "core/sip/ua/sent_invites.hpp"
#include "core/sip/ua/transactions.hpp"

namespace vyn::engine {
namespace {

std::optional<std::string> first_call_id(const sip::SipHeaders& headers) {
    for (const sip::SipHeader& h : headers) {
        if (runtime::ascii_iequals(h.name, "Call-ID")) {
            return h.value;
        }
    }
    return std::nullopt;
}

// An ended dialog counts: a 2xx that crossed our CANCEL or BYE is still ACKed and
// answered with a BYE.
bool dialog_with_call_id(sip::SipClient& client, std::string_view call_id) {
    return client.dialogs.with([&](const auto& dialogs) {
        for (const auto& [key, dialog] : dialogs) {
            if (dialog.call_id == call_id || key.text() == call_id) {
                return true;
            }
        }
        return false;
    });
}

}  // namespace

asio::awaitable<std::expected<void, std::string>> send_bye(std::shared_ptr<sip::SipClient> client, std::string call_id) {
    const sip::CallKey key(call_id);
    // A BYE must not overtake the ACK of our 200: the far end's dialog is not set up before.
    co_await sip::await_answers_acknowledged(client, key);
    const std::optional<sip::Dialog> dialog = sip::clone_dialog(*client, key);
    if (!dialog) {
        co_return std::unexpected(std::string("unknown call"));
    }
    if (dialog->state == sip::CallState::ended) {
        co_return std::expected<void, std::string>{};
    }
    const std::uint32_t cseq = sip::take_cseq(*client);
    const sip::SipMethod bye = sip::SipMethod::known(sip::SipMethod::Kind::BYE);
    std::optional<std::string_view> remote_tag;
    if (dialog->remote_tag) {
        remote_tag = *dialog->remote_tag;
    }
    sip::SipHeaders headers =
        sip::build_request(*client, bye, dialog->call_id, dialog->local_tag, dialog->remote_uri, remote_tag, cseq);
    sip::SipMessage request =
        sip::new_routed_request(bye, dialog->remote_target, dialog->route_set, std::move(headers), std::nullopt);
    const auto end_dialog = [&] {
        client->dialogs.with([&](auto& dialogs) {
            if (auto found = dialogs.find(key); found != dialogs.end()) {
                found->second.state = sip::CallState::ended;
            }
        });
        sip::publish_call_update(*client, key);
    };
    auto outcome = co_await sip::send_request(client, std::move(request));
    // No answer at all, or a transport that failed, ends the dialog as well (RFC 3261
    // §15.1.1): nothing of ours may bring it back later.
    if (!outcome) {
        end_dialog();
        co_return std::unexpected(outcome.error());
    }
    const sip::SipStatusLine* status = outcome->response();
    if (status == nullptr) {
        co_return std::unexpected(std::string(kByeNonResponseText));
    }
    const std::uint16_t code = status->status;
    if ((code >= 200 && code <= 299) || code == 408 || code == 481) {
        end_dialog();
        co_return std::expected<void, std::string>{};
    }
    co_return std::unexpected(bye_failed_text(code));
}

asio::awaitable<void> drain_ready_sip_messages(std::shared_ptr<sip::SipClient> client) {
    for (;;) {
        const sip::SharedTransport transport = sip::current_transport(*client);
        if (!transport) {
            co_return;
        }
        // A read whose deadline has passed gives up before it looks, so look first: a
        // datagram that is already there is read at once.
        std::chrono::milliseconds slice{1};
        if (const auto* datagram = transport->datagram()) {
            std::error_code ec;
            if (datagram->socket->available(ec) == 0 || ec) {
                co_return;
            }
            slice = std::chrono::milliseconds(50);
        }
        auto read = co_await sip::read_framed_message(*transport, slice);
        if (!read) {
            co_return;
        }
        auto parsed = sip::parse_sip_message(read->text);
        if (!parsed) {
            continue;
        }
        if (parsed->is_request()) {
            auto reply_target = std::make_shared<sip::SipTransport>(sip::clone_sip_transport(*transport, read->source));
            (void)sip::handle_sip_message(client, read->text, std::move(reply_target));
            continue;
        }
        (void)co_await sip::ack_final_invite_response(client, *parsed);
        const auto call_id = first_call_id(parsed->headers);
        if (call_id && dialog_with_call_id(*client, *call_id)) {
            (void)sip::handle_sip_message(client, read->text, transport);
        }
    }
}

}  // namespace vyn::engine
