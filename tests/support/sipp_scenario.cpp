#include "tests/support/sipp_scenario.hpp"

#include <fmt/format.h>

namespace vyn::test::sipp {

namespace {

std::string echoed_headers(Echo echo, std::string_view cseq) {
    std::string lines;
    switch (echo) {
        case Echo::opening_dialog:
            lines = "[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n";
            break;
        case Echo::as_received:
            lines = "[last_Via:]\n[last_From:]\n[last_To:]\n[last_Call-ID:]\n";
            break;
        case Echo::saved:
            lines = "Via: [$via]\nFrom: [$from]\nTo: [$to]\n[last_Call-ID:]\n";
            break;
    }
    if (!cseq.empty()) return lines + std::string(cseq) + "\n";
    return lines + (echo == Echo::saved ? "CSeq: [$cseq]\n" : "[last_CSeq:]\n");
}

// A message's Content-Type and Content-Length, its body and the end of its `<send>`.
std::string body_and_end(std::string_view sdp) {
    if (sdp.empty()) return "Content-Length: 0\n\n]]></send>\n";
    return "Content-Type: application/sdp\nContent-Length: [len]\n\n" + std::string(sdp) + "\n]]></send>\n";
}

}  // namespace

std::string pcmu_sdp(const PcmuSdp& sdp) {
    return fmt::format("v=0\no={0} IN IP4 {1}\ns=-\nc=IN IP4 {1}\nt=0 0\nm=audio {2} RTP/AVP {3}\n"
                       "a=rtpmap:0 PCMU/8000\n{4}",
                       sdp.origin, sdp.address, sdp.port, sdp.formats, sdp.more_lines);
}

std::string send_response(const Response& response) {
    std::string text = fmt::format("  <send{}><![CDATA[\nSIP/2.0 {}\n{}", response.retransmitted ? R"( retrans="500")" : "",
                                   response.status, echoed_headers(response.echo, response.cseq));
    if (!response.contact.empty()) text += fmt::format("Contact: {}\n", response.contact);
    return text + body_and_end(response.sdp);
}

std::string send_request(const Request& request) {
    std::string text = fmt::format(
        "  <send{}><![CDATA[\n{} {} SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port]{};branch={}\n{}\n{}\n{}\n"
        "CSeq: {} {}\n",
        request.retransmitted ? R"( retrans="500")" : "", request.method, request.uri, request.rport ? ";rport" : "",
        request.branch, request.dialog.from, request.dialog.to, request.dialog.call_id, request.cseq, request.method);
    if (!request.contact.empty()) text += fmt::format("Contact: {}\n", request.contact);
    text += "Max-Forwards: 70\n";
    text += request.headers;
    return text + body_and_end(request.sdp);
}

std::string takes_cancel(std::string_view invite_cseq) {
    return "  <recv request=\"CANCEL\"/>\n" + send_response({.echo = Echo::opening_dialog}) +
           send_response({.status = "487 Request Terminated", .echo = Echo::opening_dialog, .cseq = invite_cseq}) +
           "  <recv request=\"ACK\"/>\n";
}

std::string scenario(std::string_view name, std::string_view steps) {
    return fmt::format("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"{}\">\n{}</scenario>\n", name,
                       steps);
}

}  // namespace vyn::test::sipp
