#pragma once

// The kind of an audio codec name, as a session description names it; the media code
// encodes and decodes by it. Header-only, so the SDP text code links no codec.

#include <array>
#include <cstdint>
#include <string_view>

namespace vyn::sdp {

enum class VoiceCodec : std::uint8_t {
  Pcmu = 0,
  Pcma = 1,
  Opus = 2,
  TelephoneEvent = 3,
  Other = 4,
};

// The value's name in texts ("Pcmu", "Pcma", "Opus", "TelephoneEvent", "Other").
constexpr std::string_view voice_codec_name(VoiceCodec codec) {
  switch (codec) {
    case VoiceCodec::Pcmu: return "Pcmu";
    case VoiceCodec::Pcma: return "Pcma";
    case VoiceCodec::Opus: return "Opus";
    case VoiceCodec::TelephoneEvent: return "TelephoneEvent";
    case VoiceCodec::Other: break;
  }
  return "Other";
}

// Compares the whole name after ASCII upper-casing; anything unrecognised is Other.
constexpr VoiceCodec parse_codec_name(std::string_view name) {
  constexpr std::size_t longest = 15;  // "TELEPHONE-EVENT"
  if (name.empty() || name.size() > longest) {
    return VoiceCodec::Other;
  }
  std::array<char, longest> upper{};
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    upper[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  const std::string_view u(upper.data(), name.size());
  if (u == "PCMU" || u == "G711U" || u == "G.711U") return VoiceCodec::Pcmu;
  if (u == "PCMA" || u == "G711A" || u == "G.711A") return VoiceCodec::Pcma;
  if (u == "OPUS") return VoiceCodec::Opus;
  if (u == "DTMF" || u == "TELEPHONE-EVENT" || u == "TELEPHONE_EVENT") return VoiceCodec::TelephoneEvent;
  return VoiceCodec::Other;
}

}  // namespace vyn::sdp
