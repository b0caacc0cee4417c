#include "core/sdp/codec_offer.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>

namespace vyn::sdp {

namespace {

// Upper-cases for comparison with the ASCII codec words. Besides ASCII only the
// characters whose upper case is wholly ASCII can match a word, so those are the
// ones mapped; any other character can never compare equal and stays as it is.
std::string upper_for_codec_word(std::string_view name) {
    struct Fold {
        std::string_view from;
        std::string_view to;
    };
    static constexpr Fold kFolds[] = {
        {"\xC4\xB1", "I"},       // dotless i
        {"\xC5\xBF", "S"},       // long s
        {"\xEF\xAC\x80", "FF"},  {"\xEF\xAC\x81", "FI"},  {"\xEF\xAC\x82", "FL"},
        {"\xEF\xAC\x83", "FFI"}, {"\xEF\xAC\x84", "FFL"}, {"\xEF\xAC\x85", "ST"},
        {"\xEF\xAC\x86", "ST"},
    };
    std::string upper;
    upper.reserve(name.size());
    std::size_t i = 0;
    while (i < name.size()) {
        bool folded = false;
        for (const auto& fold : kFolds) {
            if (name.substr(i).starts_with(fold.from)) {
                upper += fold.to;
                i += fold.from.size();
                folded = true;
                break;
            }
        }
        if (!folded) {
            const char c = name[i++];
            upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        }
    }
    return upper;
}

CodecOfferEntry make_entry(std::string_view name, std::uint8_t payload_type, std::string_view encoding,
                           std::optional<std::string> parameters) {
    CodecOfferEntry entry;
    entry.name = std::string(name);
    entry.rtpmap_value = fmt::format("{} {}", payload_type, encoding);
    if (parameters) {
        entry.fmtp_value = fmt::format("{} {}", payload_type, *parameters);
    }
    entry.payload_type = payload_type;
    return entry;
}

std::string replace_leading_number(std::string_view value, std::uint8_t payload_type) {
    const auto blank = value.find(' ');
    const auto rest = blank == std::string_view::npos ? std::string_view{} : value.substr(blank + 1);
    return fmt::format("{} {}", payload_type, rest);
}

}  // namespace

std::optional<CodecOfferEntry> codec_offer_entry(std::string_view name, std::uint32_t opus_bitrate) {
    const auto word = upper_for_codec_word(name);
    if (word == "PCMU" || word == "G711U") {
        return make_entry(name, 0, "PCMU/8000", std::nullopt);
    }
    if (word == "PCMA" || word == "G711A") {
        return make_entry(name, 8, "PCMA/8000", std::nullopt);
    }
    if (word == "OPUS") {
        return make_entry(name, 111, "opus/48000/2",
                          fmt::format("minptime=20;useinbandfec=1;usedtx=0;stereo=0;sprop-stereo=0;"
                                      "maxplaybackrate=16000;sprop-maxcapturerate=16000;maxaveragebitrate={}",
                                      opus_bitrate));
    }
    if (word == "DTMF" || word == "TELEPHONE-EVENT") {
        return make_entry(name, kDefaultTelephoneEventPayloadType, "telephone-event/8000", "0-15");
    }
    return std::nullopt;
}

CodecOfferEntry telephone_event_offer(std::uint8_t payload_type, std::uint32_t clock_rate) {
    return make_entry("telephone-event", payload_type, fmt::format("telephone-event/{}", clock_rate), "0-15");
}

CodecOfferEntry with_payload_type(CodecOfferEntry entry, std::uint8_t payload_type) {
    entry.rtpmap_value = replace_leading_number(entry.rtpmap_value, payload_type);
    if (entry.fmtp_value) {
        entry.fmtp_value = replace_leading_number(*entry.fmtp_value, payload_type);
    }
    entry.payload_type = payload_type;
    return entry;
}

}  // namespace vyn::sdp
