#include "core/sdp/session_description.hpp"

#include <utility>

#include "core/sdp/sdp_lines.hpp"
#include "core/sdp/sdp_sections.hpp"

namespace vyn::sdp {

namespace {

struct RtpmapEntry {
    std::uint8_t payload_type;
    std::string_view name;
    std::uint32_t clock_rate;
    std::uint8_t channels;
};

struct FmtpEntry {
    std::uint8_t payload_type;
    std::string_view parameters;
};

RtpmapEntry read_rtpmap(std::uint8_t payload_type, std::string_view encoding) {
    RtpmapEntry entry{payload_type, encoding, 8000, 1};
    const auto first = encoding.find('/');
    if (first == std::string_view::npos) {
        return entry;
    }
    entry.name = encoding.substr(0, first);
    std::string_view rest = encoding.substr(first + 1);
    const auto second = rest.find('/');
    entry.clock_rate = read_number<std::uint32_t>(rest.substr(0, second)).value_or(8000);
    if (second != std::string_view::npos) {
        rest = rest.substr(second + 1);
        entry.channels = read_number<std::uint8_t>(rest.substr(0, rest.find('/'))).value_or(1);
    }
    return entry;
}

std::string_view static_payload_name(std::uint8_t payload_type) {
    switch (payload_type) {
        case 0: return "PCMU";
        case 8: return "PCMA";
        default: return "unknown";
    }
}

}  // namespace

SessionDescription parse_sdp_media(std::string_view body) {
    SessionDescription description;
    std::vector<std::uint8_t> payload_types;
    std::vector<RtpmapEntry> rtpmaps;
    std::vector<FmtpEntry> fmtps;
    SectionTracker section;

    for (const auto line : sdp_lines(body)) {
        const auto kind = section.enter(line);
        if (kind == LineSection::ignored) {
            continue;
        }
        if (line.starts_with(kConnectionPrefix)) {
            const auto tokens = split_tokens(line.substr(kConnectionPrefix.size()));
            if (!tokens.empty()) {
                description.connection_address = std::string(tokens.front());
            }
            continue;
        }
        if (line.starts_with(kAudioMediaPrefix)) {
            const auto tokens = split_tokens(line.substr(kAudioMediaPrefix.size()));
            description.media_port =
                tokens.empty() ? std::nullopt : read_number<std::uint16_t>(tokens[0]);
            if (tokens.size() > 1) {
                description.profile = std::string(tokens[1]);
            }
            for (std::size_t i = 2; i < tokens.size(); ++i) {
                if (const auto pt = read_number<std::uint8_t>(tokens[i])) {
                    payload_types.push_back(*pt);
                }
            }
            continue;
        }
        // Attributes count only inside the audio section; session-level ones are
        // not about a payload type we know yet.
        if (kind != LineSection::audio) {
            continue;
        }
        if (line.starts_with(kRtpmapPrefix)) {
            const auto tokens = split_tokens(line.substr(kRtpmapPrefix.size()));
            if (tokens.empty()) {
                continue;
            }
            const auto pt = read_number<std::uint8_t>(tokens[0]);
            if (!pt) {
                continue;
            }
            rtpmaps.push_back(read_rtpmap(*pt, tokens.size() > 1 ? tokens[1] : std::string_view{}));
        } else if (line.starts_with(kFmtpPrefix)) {
            const auto rest = line.substr(kFmtpPrefix.size());
            const auto hit = find_white_space(rest);
            const auto pt = read_number<std::uint8_t>(rest.substr(0, hit.position));
            if (!pt) {
                continue;
            }
            fmtps.push_back({*pt, hit.position == std::string_view::npos
                                      ? std::string_view{}
                                      : rest.substr(hit.position + hit.length)});
        }
    }

    description.codecs.reserve(payload_types.size());
    for (const auto pt : payload_types) {
        SdpCodec codec;
        codec.payload_type = pt;
        codec.name = std::string(static_payload_name(pt));
        for (const auto& rtpmap : rtpmaps) {
            if (rtpmap.payload_type == pt) {
                codec.name = std::string(rtpmap.name);
                codec.clock_rate = rtpmap.clock_rate;
                codec.channels = rtpmap.channels;
                break;
            }
        }
        codec.kind = parse_codec_name(codec.name);
        for (const auto& fmtp : fmtps) {
            if (fmtp.payload_type == pt) {
                codec.fmtp = std::string(fmtp.parameters);
                break;
            }
        }
        description.codecs.push_back(std::move(codec));
    }
    return description;
}

}  // namespace vyn::sdp
