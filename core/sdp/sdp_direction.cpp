#include "core/sdp/sdp_direction.hpp"

#include <vector>

#include "core/sdp/sdp_lines.hpp"

namespace vyn::sdp {

namespace {

bool is_direction_line(std::string_view line) {
    return line == kSendRecv || line == kSendOnly || line == kRecvOnly || line == kInactive;
}

bool starts_live_audio_section(std::string_view media_line) {
    const auto tokens = split_tokens(media_line);
    if (tokens.size() < 2 || tokens[0] != "m=audio") {
        return false;
    }
    return tokens[1].substr(0, tokens[1].find('/')) != "0";
}

}  // namespace

std::string rewrite_sdp_direction(std::string_view sdp_text, std::string_view direction) {
    direction = direction.substr(0, 10);
    std::vector<std::string_view> lines;
    while (!sdp_text.empty()) {
        const auto lf = sdp_text.find('\n');
        auto line = sdp_text.substr(0, lf);
        sdp_text = lf == std::string_view::npos ? std::string_view{} : sdp_text.substr(lf + 1);
        if (lf != std::string_view::npos && line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.push_back(line);
    }

    std::string out;
    out.reserve(sdp_text.size() + 64);
    const auto emit = [&out](std::string_view line) {
        out += line;
        out += "\r\n";
    };
    bool in_live_audio = false;
    for (const auto line : lines) {
        if (line.starts_with("m=")) {
            if (in_live_audio) {
                emit(direction);
            }
            in_live_audio = starts_live_audio_section(line);
            emit(line);
        } else if (!(in_live_audio && is_direction_line(line))) {
            emit(line);
        }
    }
    if (in_live_audio) {
        emit(direction);
    }
    return out;
}

}  // namespace vyn::sdp
