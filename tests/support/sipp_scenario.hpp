#pragma once

#include <string>
#include <string_view>

// Pieces of sipp scenario XML that the call tests share: the far end's responses (a 200
// with a PCMU answer, a bare 200, a ringing or a refusal) and its requests (an INVITE or
// re-INVITE, its ACK, a BYE) are the same few lines in most scenarios and differ only in
// what each case sets here.

namespace vyn::test::sipp {

// The Contact a far end on sipp gives: its own address and the transport it runs.
inline constexpr std::string_view kContact = "<sip:[local_ip]:[local_port];transport=[transport]>";

// What a response repeats of the request it answers.
enum class Echo {
    // The request's Via, From, To, Call-ID and CSeq as they came, with our To tag: the
    // far end's first response to an INVITE, which opens the dialog.
    opening_dialog,
    // The request's headers as they came (a request inside a dialog).
    as_received,
    // The Via, From, To and CSeq the scenario saved as $via, $from, $to and $cseq.
    saved,
};

// An SDP answer or offer with PCMU (payload type 0) first.
struct PcmuSdp {
    std::string_view origin = "far 1 1";      // o= user, session and version
    std::string_view address = "[media_ip]";  // o= and c= address
    std::string_view port = "[media_port]";
    std::string_view formats = "0";
    std::string_view more_lines = "";  // after the PCMU rtpmap, each ending in "\n"
};

std::string pcmu_sdp(const PcmuSdp& sdp);

struct Response {
    std::string_view status = "200 OK";
    Echo echo = Echo::as_received;
    bool retransmitted = false;  // sipp sends it again (every 500 ms) until the next message comes
    std::string_view cseq = "";  // a CSeq line of its own (without "\n") in place of the echoed one
    std::string_view contact = "";
    std::string sdp{};  // a body (from pcmu_sdp); none when empty
};

// The `<send>` element of a response, indented as a scenario's step, ending in "\n".
std::string send_response(const Response& response);

// The lines that name the dialog in the far end's requests, each without its "\n": From,
// To and Call-ID as header lines or as sipp's [last_...:] keywords.
struct DialogLines {
    std::string_view from = "";
    std::string_view to = "";
    std::string_view call_id = "Call-ID: [call_id]";
};

// The far end in the call we placed: our request's From and To, which the scenario saved
// as $from and $to, the other way round.
inline constexpr DialogLines kCallee{.from = "From: [$to]", .to = "To: [$from]", .call_id = "[last_Call-ID:]"};

// Bob (1002), who calls us (1001): the Contact his requests give, the lines of those he
// sends before our answer gives To its tag, and of those in the dialog that answer opened.
inline constexpr std::string_view kBobContact = "<sip:1002@[local_ip]:[local_port]>";
inline constexpr DialogLines kBobCalling{
    .from = "From: \"Bob\" <sip:1002@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]",
    .to = "To: <sip:1001@[remote_ip]:[remote_port]>"};
inline constexpr DialogLines kBobInDialog{.from = kBobCalling.from,
                                          .to = "To: <sip:1001@[remote_ip]:[remote_port]>[peer_tag_param]"};

struct Request {
    std::string_view method = "";
    bool retransmitted = false;  // sipp sends it again (every 500 ms) until the next message comes
    std::string_view uri = "sip:1001@[remote_ip]:[remote_port]";
    std::string_view branch = "[branch]";  // the Via's; sipp's [branch] is a new one per message
    bool rport = false;                    // the Via asks for the answer at the port it came from
    DialogLines dialog{};
    int cseq = 1;  // the CSeq number, which the method follows
    std::string_view contact = "";
    std::string_view headers = "";  // more header lines after Max-Forwards, each ending in "\n"
    std::string sdp{};              // a body (an offer, or an answer in an ACK); none when empty
};

// The `<send>` element of a request of the far end, indented as a scenario's step, ending
// in "\n".
std::string send_request(const Request& request);

// The steps of a far end that takes the CANCEL of the INVITE it is ringing for: its 200 to
// the CANCEL, 487 to the INVITE (`invite_cseq` is that response's CSeq line), and the ACK.
std::string takes_cancel(std::string_view invite_cseq = "CSeq: [cseq] INVITE");

// A whole scenario: the XML declaration, the named `<scenario>` around `steps`.
std::string scenario(std::string_view name, std::string_view steps);

}  // namespace vyn::test::sipp
