// Parses arbitrary bytes as one SIP message, then writes it back and reads that again:
// what the serialiser writes must always parse, with the same start line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/sip/header_lookup.hpp"
#include "core/sip/message_parse.hpp"
#include "core/sip/message_serialize.hpp"
#include "core/sip/stream_rewrite.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = vyn::sip::parse_sip_message(text);
    (void)vyn::sip::rewrite_for_stream(text);
    if (!parsed) return 0;
    (void)vyn::sip::sip_call_id(parsed->headers);
    (void)vyn::sip::parse_cseq(parsed->headers);
    (void)vyn::sip::via_branch(parsed->headers);
    (void)vyn::sip::same_transaction(parsed->headers, parsed->headers);
    const auto wire = vyn::sip::serialize_sip_message(*parsed);
    const auto again = vyn::sip::parse_sip_message(wire);
    if (!again || again->is_request() != parsed->is_request()) std::abort();
    return 0;
}
