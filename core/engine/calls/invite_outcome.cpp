#include "core/engine/calls/invite_outcome.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/runtime/ascii_text.hpp"
#include "core/sip/header_lookup.hpp"

namespace vyn::engine {
namespace {

std::string_view trim_blanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

}  // namespace

std::string_view invite_status_text(std::uint16_t status) {
    switch (status) {
        case 404: return "Not Found";
        case 480: return "Temporarily Unavailable";
        case 486: return "Busy Here";
        case 487: return "Request Terminated";
        case 488: return "Not Acceptable Here";
        case 603: return "Decline";
        default: break;
    }
    return status < 500 ? "Request Failure" : "Server Error";
}

std::string dial_failure_text(const InviteOutcome& outcome) {
    switch (outcome.end) {
        case InviteEnd::final_status:
            return fmt::format("INVITE failed: {} {}", outcome.status, invite_status_text(outcome.status));
        case InviteEnd::timed_out: return std::string(kInviteTimeoutText);
        case InviteEnd::timed_out_ringing: return std::string(kInviteRingTimeoutText);
        case InviteEnd::cancelled: return std::string(kCallCancelledText);
        case InviteEnd::logged_out: return std::string(kCallCancelledByLogoutText);
        case InviteEnd::answered: break;
    }
    return {};
}

std::uint16_t dial_cleanup_status(const InviteOutcome& outcome) {
    switch (outcome.end) {
        case InviteEnd::final_status: return outcome.status;
        case InviteEnd::cancelled:
        case InviteEnd::logged_out: return 487;
        case InviteEnd::timed_out:
        case InviteEnd::timed_out_ringing:
        case InviteEnd::answered: break;
    }
    return 408;
}

InviteResponseAction classify_invite_response(std::uint16_t status, bool authenticated) {
    if (status < 100) {
        return InviteResponseAction::drop;
    }
    if ((status == 401 || status == 407) && !authenticated) {
        return InviteResponseAction::answer_challenge;
    }
    if (status < 180) {
        return InviteResponseAction::provisional;
    }
    if (status < 200) {
        return InviteResponseAction::ringing;
    }
    if (status < 300) {
        return InviteResponseAction::answered;
    }
    return InviteResponseAction::final_failure;
}

bool response_matches_invite(const sip::SipMessage& response, std::string_view call_id, std::uint32_t cseq) {
    if (response.is_request()) {
        return false;
    }
    const auto found = std::ranges::find_if(
        response.headers, [](const sip::SipHeader& h) { return runtime::ascii_iequals(h.name, "Call-ID"); });
    if (found == response.headers.end() || trim_blanks(found->value) != call_id) {
        return false;
    }
    const auto parsed = sip::parse_cseq(response.headers);
    return parsed && parsed->number == cseq && runtime::ascii_iequals(parsed->method, "INVITE");
}

std::string authenticated_invite_via(std::string_view transport_word, std::string_view contact_host,
                                     std::string_view branch) {
    return fmt::format("SIP/2.0/{} {};branch=z9hG4bK{};rport", transport_word, contact_host, branch);
}

InviteTimers::InviteTimers(time_point now, std::chrono::seconds ring_timeout)
    : ring_timeout_(ring_timeout),
      final_deadline_(runtime::deadline_after(now, kFinalTimeout)),
      next_retransmit_(runtime::deadline_after(now, kFirstRetransmit)) {}

InviteTimers::time_point InviteTimers::deadline() const { return ring_deadline_.value_or(final_deadline_); }

void InviteTimers::on_provisional(time_point now) {
    provisional_seen_ = true;
    calling_ = false;
    ring_deadline_ = runtime::deadline_after(now, ring_timeout_);
}

void InviteTimers::note_retransmit(time_point now) {
    next_retransmit_ = runtime::deadline_after(now, interval_);
    interval_ = std::min(interval_ * 2, kMaxRetransmit);
}

void InviteTimers::restart_after_challenge(time_point now) {
    final_deadline_ = runtime::deadline_after(now, kFinalTimeout);
    interval_ = kFirstRetransmit;
    next_retransmit_ = runtime::deadline_after(now, kFirstRetransmit);
    calling_ = true;
}

InviteTimers::duration InviteTimers::read_timeout(time_point now) const {
    auto limit = deadline();
    if (calling_) {
        limit = std::min(limit, next_retransmit_);
    }
    if (limit <= now) {
        return duration::zero();
    }
    const auto left = std::chrono::ceil<duration>(limit - now);
    return std::min(left, kReadSlice);
}

std::chrono::seconds ring_timeout_from_account(std::uint32_t secs) { return std::chrono::seconds(secs == 0 ? 1 : secs); }

}  // namespace vyn::engine
