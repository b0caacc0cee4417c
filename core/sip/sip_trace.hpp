#pragma once

#include <concepts>
#include <string>
#include <string_view>

namespace vyn::sip {

struct SipTrace {
    std::string direction;  // "in" or "out"
    std::string label;
    std::string first_line;

    bool operator==(const SipTrace&) const = default;
};

// The text up to its first LF, without that LF and a CR right before it.
std::string_view sip_trace_first_line(std::string_view message_text);

// Posts one trace on the user agent's event channel. `post` never waits; whether it
// delivered is of no interest here (a closed channel drops the event).
template <typename Post>
    requires std::invocable<Post&, SipTrace>
void emit_sip_trace(Post& post, std::string_view direction, std::string_view label, std::string_view message_text) {
    post(SipTrace{std::string(direction), std::string(label), std::string(sip_trace_first_line(message_text))});
}

}  // namespace vyn::sip
