#include "core/sdp/sdp_builder.hpp"

#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "core/runtime/clock.hpp"
#include "core/sdp/sdp_lines.hpp"

namespace vyn::sdp {

namespace {

bool is_control(std::string_view text) {
    const auto c = static_cast<unsigned char>(text.front());
    if (c < 0x20 || c == 0x7F) {
        return true;
    }
    // C1 controls U+0080..U+009F.
    return c == 0xC2 && text.size() > 1 && static_cast<unsigned char>(text[1]) <= 0x9F &&
           static_cast<unsigned char>(text[1]) >= 0x80;
}

}  // namespace

std::string rtcp_port_line(std::uint16_t local_rtp_port) {
    if (local_rtp_port == 0) {
        return {};
    }
    return fmt::format("a=rtcp:{}\r\n", local_rtp_port);
}

std::string sdp_origin_user(std::string_view user_name) {
    if (user_name.empty()) {
        return "-";
    }
    for (std::size_t i = 0; i < user_name.size(); ++i) {
        const auto rest = user_name.substr(i);
        if (white_space_length_at(rest) != 0 || is_control(rest)) {
            return "-";
        }
    }
    return std::string(user_name);
}

std::uint64_t sdp_session_id_now() {
    const auto since_epoch = runtime::current_clock().wall_now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    if (since_epoch.count() < 0) {
        return 1;
    }
    return static_cast<std::uint64_t>(seconds) % 1'000'000'000u;
}

LocalDescription build_sdp(std::string_view user_name, std::string_view local_address,
                           std::uint16_t local_rtp_port, std::vector<CodecOfferEntry> entries,
                           account::MediaSecurityMode mode,
                           std::optional<account::SrtpKeyingMaterial> keying, std::uint32_t crypto_tag) {
    using account::MediaSecurityMode;
    LocalDescription description;
    if (mode == MediaSecurityMode::cleartext_only) {
        keying.reset();
    } else if (!keying) {
        keying = generate_sdes_keying();
    }

    const auto session_id = sdp_session_id_now();
    const auto profile = mode == MediaSecurityMode::sdes_srtp ? "RTP/SAVP" : "RTP/AVP";
    auto media_line = fmt::format("m=audio {} {}", local_rtp_port, profile);
    std::string attributes;
    for (auto& entry : entries) {
        media_line += fmt::format(" {}", entry.payload_type);
        attributes += fmt::format("a=rtpmap:{}\r\n", entry.rtpmap_value);
        if (entry.fmtp_value) {
            attributes += fmt::format("a=fmtp:{}\r\n", *entry.fmtp_value);
        }
        description.payload_entries.push_back({entry.payload_type, std::move(entry.name)});
    }
    if (keying) {
        attributes += format_crypto_attribute({crypto_tag, keying->suite, sdes_key_params(*keying), {}});
        attributes += "\r\n";
    }

    description.sdp_text = fmt::format(
        "v=0\r\n"
        "o={} {} {} IN IP4 {}\r\n"
        "s=VYN-Softphone\r\n"
        "c=IN IP4 {}\r\n"
        "t=0 0\r\n"
        "{}\r\n"
        "{}"
        "a=sendrecv\r\n"
        "a=ptime:20\r\n"
        "{}",
        sdp_origin_user(user_name), session_id, session_id, local_address, local_address, media_line,
        rtcp_port_line(local_rtp_port), attributes);
    description.sdes_keying = std::move(keying);
    description.local_address = std::string(local_address);
    description.local_rtp_port = local_rtp_port;
    return description;
}

}  // namespace vyn::sdp
