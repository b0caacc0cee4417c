#include "core/sdp/negotiated_media.hpp"

#include <utility>
#include <vector>

#include "core/sdp/sdes_crypto.hpp"
#include "core/sdp/sdp_lines.hpp"
#include "core/sdp/sdp_sections.hpp"

namespace vyn::sdp {

namespace {

constexpr std::string_view kCryptoPrefix = "a=crypto:";
constexpr std::string_view kBareCryptoPrefix = "crypto:";
constexpr std::string_view kRtcpPrefix = "a=rtcp:";
constexpr std::string_view kRtcpMuxLine = "a=rtcp-mux";

struct Rtpmap {
    std::uint8_t payload_type;
    std::string_view encoding;
};

std::string fallback_codec_name(std::uint8_t payload_type) {
    return payload_type == 8 ? "PCMA" : "PCMU";
}

}  // namespace

std::optional<NegotiatedMedia> negotiate_sdes_crypto(std::string_view body) {
    bool audio_seen = false;
    bool port_unreadable = false;
    std::optional<std::string_view> session_address;
    std::optional<std::string_view> audio_address;
    std::uint16_t port = 0;
    bool savp = false;
    std::optional<std::uint8_t> first_payload_type;
    std::vector<Rtpmap> rtpmaps;
    std::optional<SdesCryptoLine> preferred_key;  // first usable AES_CM_128_HMAC_SHA1_80
    std::optional<SdesCryptoLine> first_key;      // first usable of any suite
    std::optional<std::uint16_t> rtcp_port;
    std::string rtcp_address;  // empty: none named
    bool rtcp_mux = false;
    SectionTracker section;

    for (const auto line : sdp_lines(body)) {
        const auto kind = section.enter(line);
        if (kind == LineSection::ignored) {
            continue;
        }
        if (line.starts_with(kConnectionPrefix)) {
            const auto tokens = split_tokens(line.substr(kConnectionPrefix.size()));
            if (!tokens.empty()) {
                (kind == LineSection::audio ? audio_address : session_address) = tokens.front();
            }
        } else if (line.starts_with(kAudioMediaPrefix)) {
            const auto tokens = split_tokens(line.substr(kAudioMediaPrefix.size()));
            const auto read_port =
                tokens.empty() ? std::nullopt : read_number<std::uint16_t>(tokens[0]);
            port_unreadable = !read_port;
            port = read_port.value_or(0);
            savp = tokens.size() > 1 && tokens[1].find("SAVP") != std::string_view::npos;
            if (tokens.size() < 3) {
                return std::nullopt;
            }
            first_payload_type = read_number<std::uint8_t>(tokens[2]);
            audio_seen = true;
        } else if (line.starts_with(kRtpmapPrefix)) {
            const auto tokens = split_tokens(line.substr(kRtpmapPrefix.size()));
            const auto pt = tokens.empty() ? std::nullopt : read_number<std::uint8_t>(tokens[0]);
            if (!pt) {
                return std::nullopt;
            }
            rtpmaps.push_back({*pt, tokens.size() > 1 ? tokens[1] : std::string_view{}});
        } else if (kind == LineSection::audio && line.starts_with(kRtcpPrefix)) {
            // a=rtcp:<port> [IN IP4 <address>]; an unreadable port leaves the default.
            const auto tokens = split_tokens(line.substr(kRtcpPrefix.size()));
            rtcp_port = tokens.empty() ? std::nullopt : read_number<std::uint16_t>(tokens[0]);
            rtcp_address.clear();
            if (rtcp_port && tokens.size() >= 4 && tokens[1] == "IN" && tokens[2] == "IP4") {
                rtcp_address = std::string(tokens[3]);
            }
        } else if (kind == LineSection::audio && line == kRtcpMuxLine) {
            rtcp_mux = true;
        } else if (!preferred_key && (line.starts_with(kCryptoPrefix) || line.starts_with(kBareCryptoPrefix))) {
            const auto prefix = line.starts_with(kCryptoPrefix) ? kCryptoPrefix : kBareCryptoPrefix;
            if (auto crypto = parse_sdes_crypto_attribute(line.substr(prefix.size()))) {
                if (crypto->keying.suite == account::SrtpSuite::AES_CM128_HMAC_SHA1_80) {
                    preferred_key = *crypto;
                }
                if (!first_key) {
                    first_key = std::move(*crypto);
                }
            }
        }
    }

    if (!audio_seen || port_unreadable) {
        return std::nullopt;
    }
    const auto address = audio_address ? audio_address : session_address;
    if (!address) {
        return std::nullopt;
    }
    NegotiatedMedia media;
    media.remote_address = std::string(*address);
    media.remote_port = port;
    media.payload_type = first_payload_type.value_or(0);
    media.savp = savp;
    media.remote_rtcp_port = rtcp_port;
    if (!rtcp_address.empty()) {
        media.remote_rtcp_address = std::move(rtcp_address);
    }
    media.rtcp_mux = rtcp_mux;
    media.codec_name = fallback_codec_name(media.payload_type);
    for (const auto& rtpmap : rtpmaps) {
        if (rtpmap.payload_type == media.payload_type) {
            media.codec_name = std::string(rtpmap.encoding.substr(0, rtpmap.encoding.find('/')));
            break;
        }
    }
    if (auto& chosen = preferred_key ? preferred_key : first_key) {
        media.crypto_tag = chosen->tag;
        media.srtp = std::move(chosen->keying);
    }
    return media;
}

}  // namespace vyn::sdp
