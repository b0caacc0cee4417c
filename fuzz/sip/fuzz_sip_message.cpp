// Parses arbitrary bytes as one SIP message, then writes it back and reads that again:
// what the serialiser writes must always parse, with the same start line; and what
// the stream sender writes must frame as exactly one message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/sip/framing.hpp"
#include "core/sip/header_lookup.hpp"
#include "core/sip/message_parse.hpp"
#include "core/sip/message_serialize.hpp"
#include "core/sip/stream_rewrite.hpp"
#include "core/sip/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = vyn::sip::parse_sip_message(text);

    // Whatever we send on a stream, our own framer must cut back out as exactly that
    // one message.
    const auto wire = vyn::sip::rewrite_for_stream(text);
    if (vyn::sip::is_valid_utf8(wire)) {
        vyn::sip::FramingState framing;
        framing.max_frame = wire.size() + 1;
        framing.max_body = wire.size() + 1;
        if (!vyn::sip::extract_frames(framing, wire) || framing.ready.size() != 1 || framing.ready.front() != wire ||
            !framing.buffer.empty()) {
            std::abort();
        }
    }
    if (!parsed) return 0;
    (void)vyn::sip::sip_call_id(parsed->headers);
    (void)vyn::sip::parse_cseq(parsed->headers);
    (void)vyn::sip::via_branch(parsed->headers);
    (void)vyn::sip::same_transaction(parsed->headers, parsed->headers);
    const auto serialized = vyn::sip::serialize_sip_message(*parsed);
    const auto again = vyn::sip::parse_sip_message(serialized);
    // A CR, LF or NUL in the start line is written as a blank, which may split a piece
    // in two; only an untouched start line must read back the same way.
    const auto clean = [](std::string_view piece) { return piece.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; };
    const bool untouched = parsed->is_request()
                               ? clean(vyn::sip::sip_method_name(parsed->request()->method)) && clean(parsed->request()->uri) &&
                                     clean(parsed->request()->version)
                               : clean(parsed->response()->version) && clean(parsed->response()->reason);
    if (untouched && (!again || again->start_line != parsed->start_line)) std::abort();
    return 0;
}
