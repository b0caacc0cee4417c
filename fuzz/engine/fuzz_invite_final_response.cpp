// A response to our INVITE from the far end: whether it is ours, how its status is
// handled, and the texts a failed dial reports.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/engine/calls/invite_outcome.hpp"
#include "core/sip/header_lookup.hpp"
#include "core/sip/message_parse.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vyn::engine;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = vyn::sip::parse_sip_message(text);
    if (!parsed) return 0;
    const auto* status = parsed->response();
    if (!status) return 0;
    const auto call_id = vyn::sip::sip_call_id(parsed->headers).value_or("");
    const auto cseq = vyn::sip::parse_cseq(parsed->headers);
    (void)response_matches_invite(*parsed, call_id, cseq ? cseq->number : 1);
    for (const bool authenticated : {false, true}) {
        const auto action = classify_invite_response(status->status, authenticated);
        if (status->status >= 200 && status->status <= 299 && action != InviteResponseAction::answered)
            __builtin_trap();
        if (status->status < 100 && action != InviteResponseAction::drop) __builtin_trap();
    }
    (void)invite_status_text(status->status);
    const InviteOutcome outcome{InviteEnd::final_status, status->status, true};
    if (dial_failure_text(outcome).empty()) __builtin_trap();
    (void)dial_cleanup_status(outcome);
    return 0;
}
