#pragma once

// Which section of a far-end body a line belongs to. Only the audio stream matters to
// us: a media line of any other type ends the audio section, and what stands in such a
// section (its connection, rtpmap, fmtp and crypto lines) must not leak into the
// audio stream, or audio would be sent to a video address.

#include <string_view>

namespace vyn::sdp {

inline constexpr std::string_view kConnectionPrefix = "c=IN IP4 ";
inline constexpr std::string_view kAudioMediaPrefix = "m=audio ";
inline constexpr std::string_view kMediaPrefix = "m=";
inline constexpr std::string_view kRtpmapPrefix = "a=rtpmap:";
inline constexpr std::string_view kFmtpPrefix = "a=fmtp:";

enum class LineSection {
    session,  // before the first media line
    audio,    // an audio media line, or a line in its section
    ignored,  // a non-audio media line, or a line in its section
};

class SectionTracker {
public:
    // Classifies the next line of the body, moving to a new section at media lines.
    LineSection enter(std::string_view line) {
        if (line.starts_with(kAudioMediaPrefix)) {
            current_ = LineSection::audio;
        } else if (line.starts_with(kMediaPrefix)) {
            current_ = LineSection::ignored;
        }
        return current_;
    }

private:
    LineSection current_ = LineSection::session;
};

}  // namespace vyn::sdp
