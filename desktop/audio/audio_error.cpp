/*
 * Produces the texts for audio failures and hands a stream's failure to other threads. For a
 * stream, the error becomes a detail text, is wrapped with its code as JSON and lands in the
 * shared slot before the flag goes up.
 */
#include "desktop/audio/audio_error.hpp"

#include <fmt/format.h>

namespace vyn::audio {

namespace {

void append_json_string(std::string& out, std::string_view text) {
    out.push_back('"');
    for (const char ch : text) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative, pass the test below
        // 0x20 and be escaped as control characters.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20) {
                    out += fmt::format("\\u00{:02x}", c);
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
}

}  // namespace

std::string error_own_text(std::string_view error) {
    for (const std::string_view context : {std::string_view("read selected "), kStartMicrophoneContext, kStartSpeakerContext}) {
        if (!error.starts_with(context)) continue;
        // The first colon ends the context: "start speaker playout stream: busy: retry" gives
        // "start speaker playout stream".
        const auto colon = error.find(": ");
        if (colon != std::string_view::npos) return std::string(error.substr(0, colon));
    }
    return std::string(error);
}

std::string audio_error_json(std::string_view code, std::string_view detail) {
    std::string out = "{\"code\":";
    append_json_string(out, code);
    out += ",\"detail\":";
    append_json_string(out, detail);
    out.push_back('}');
    return out;
}

std::string stream_error_detail(const StreamError& error) {
    if (error.kind == StreamError::Kind::device_not_available) return std::string(kDeviceGoneDetail);
    return "A backend-specific error has occurred: " + error.description;
}

void record_stream_failure(std::string_view code, const StreamError& error, AudioErrorSlot& slot,
                           std::atomic<bool>& failed) {
    slot.set(audio_error_json(code, stream_error_detail(error)));
    failed.store(true);
}

}  // namespace vyn::audio
