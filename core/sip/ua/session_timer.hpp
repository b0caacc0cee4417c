#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/sip/message.hpp"
#include "core/sip/ua/client.hpp"

namespace vyn::sip {

enum class Refresher : std::uint8_t { uac, uas };
std::string_view refresher_word(Refresher refresher);

struct SessionExpires {
    std::uint64_t interval = 180;
    Refresher refresher = Refresher::uac;

    bool operator==(const SessionExpires&) const = default;
};

struct SessionTimer {
    std::uint64_t interval = 180;
    std::uint64_t min_se = 90;
    Refresher refresher = Refresher::uac;
    bool we_refresh = false;

    bool operator==(const SessionTimer&) const = default;
};

struct UasTimerNone {};
struct UasTimerTooSmall {
    std::uint64_t min_se = 90;
};
struct UasTimerAccepted {
    SessionTimer timer;
    bool require_owed = false;
    std::string value;  // the Session-Expires text for our answer
};
using UasTimerOutcome = std::variant<UasTimerNone, UasTimerTooSmall, UasTimerAccepted>;

SessionExpires parse_session_expires(std::string_view value);

// From a response to our own request: we refresh when the refresher is uac.
std::optional<SessionTimer> parse_session_timer(std::optional<std::string_view> session_expires,
                                                std::optional<std::string_view> min_se);
std::optional<SessionTimer> parse_session_timer(const SipHeaders& headers);

bool header_lists_timer(std::optional<std::string_view> value);

UasTimerOutcome negotiate_uas_session_timer(std::optional<std::string_view> session_expires,
                                            std::optional<std::string_view> min_se,
                                            bool require_lists_timer, bool supported_lists_timer,
                                            std::uint64_t local_minimum);

std::string format_session_expires(std::uint64_t interval, Refresher refresher);

// interval / 2 whole seconds, 1 s below 3 s.
std::chrono::seconds refresh_point(std::uint64_t interval);

void apply_session_timer(Dialog& dialog, const SessionTimer& timer, bool require_owed, Instant now);
void clear_session_timer(Dialog& dialog);

// Stores a 2xx-to-INVITE's CSeq number as the dialog's next ACK number.
void record_invite_cseq(SipClient& client, const CallKey& key, const SipMessage& response);

// Our re-INVITE in a dialog: the dialog's identity and the next CSeq number, then
// `session_expires` with Supported: timer when given, and the SDP offer.
SipMessage new_reinvite_request(SipClient& client, const Dialog& dialog,
                                std::optional<std::string> session_expires, std::string sdp);

// After a 2xx to our re-INVITE: its CSeq becomes the ACK's number and the ACK is sent.
asio::awaitable<std::expected<void, std::string>> acknowledge_reinvite_2xx(std::shared_ptr<SipClient> client,
                                                                          CallKey key, const SipMessage& response);

// Takes the 2xx's SDP answer and session timer (or its absence) into the dialog.
void take_reinvite_answer(Dialog& dialog, const SipMessage& response, Instant now);

// One pass over the dialogs: every confirmed dialog we refresh whose deadline has come
// gets a re-INVITE with its stored SDP, unless an INVITE transaction of either side is
// still in progress there; a later pass finds it again.
asio::awaitable<void> session_refresh_task(std::shared_ptr<SipClient> client);

// Whether that pass would find a dialog to refresh now. A caller that runs often asks
// first, so a pass with nothing to do costs no task of its own.
bool session_refresh_due(SipClient& client, Instant now);

// One refresh; its result is only of interest to tests. Nothing is sent while another
// re-INVITE of ours holds the dialog.
asio::awaitable<std::expected<void, std::string>> refresh_dialog(std::shared_ptr<SipClient> client,
                                                                 CallKey key);

}  // namespace vyn::sip
