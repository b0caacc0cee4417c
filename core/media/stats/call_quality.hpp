#pragma once

#include "core/json/record.hpp"

#include <cstdint>
#include <string_view>

namespace vyn::media {

enum class QualityGrade : std::uint8_t { excellent, good, fair, poor, bad };

inline auto json_describe(json::tag_t<QualityGrade>) {
  return json::enumeration<QualityGrade>("QualityGrade", {{"excellent", QualityGrade::excellent},
                                                          {"good", QualityGrade::good},
                                                          {"fair", QualityGrade::fair},
                                                          {"poor", QualityGrade::poor},
                                                          {"bad", QualityGrade::bad}});
}

// 0 no known codec, 1 G.711 mu-law, 2 G.711 A-law, 3 Opus.
using CodecClass = std::uint8_t;

// "PCMU"/"G711U" 1, "PCMA"/"G711A" 2, "OPUS" 3 after ASCII upper-casing; anything else 0.
CodecClass codec_class_from_name(std::string_view name);

struct CallQualityInput {
  double loss_fraction = 0.0;  // 0..1 of the packets expected
  double jitter_ms = 0.0;
  double one_way_delay_ms = 0.0;
  CodecClass codec_class = 0;
};

// The simplified E-model result.
struct CallQuality {
  double r_factor = 0.0;
  double mos = 1.0;
  QualityGrade grade = QualityGrade::bad;
};

CallQuality compute_call_quality(const CallQualityInput& input);

}  // namespace vyn::media
