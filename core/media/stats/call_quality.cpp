#include "core/media/stats/call_quality.hpp"

#include <algorithm>
#include <string>

namespace vyn::media {

CodecClass codec_class_from_name(std::string_view name) {
  std::string upper(name);
  for (auto& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (upper == "PCMU" || upper == "G711U") return 1;
  if (upper == "PCMA" || upper == "G711A") return 2;
  if (upper == "OPUS") return 3;
  return 0;
}

CallQuality compute_call_quality(const CallQualityInput& input) {
  const double d = 0.5 * input.jitter_ms + input.one_way_delay_ms;
  double id = 0.0;
  if (d <= 100.0) {
    id = d / 100.0;
  } else if (d < 200.0) {
    id = std::clamp((d - 100.0) * 0.05 + 1.0, 0.0, 40.0);
  } else if (d < 400.0) {
    id = std::clamp((d - 200.0) * 0.1 + 6.0, 0.0, 40.0);
  } else {
    id = std::clamp((d - 400.0) * 0.15 + 26.0, 0.0, 40.0);
  }
  const double ie = input.codec_class != 0 ? 0.0 : 5.0;
  const double p = std::clamp(input.loss_fraction * 100.0, 0.0, 100.0);
  const double ie_eff = ie + (95.0 - ie) * p / (p + 10.0);
  const double r = std::clamp(93.2 - id - ie_eff, 0.0, 100.0);

  CallQuality quality;
  quality.r_factor = r;
  if (r < 6.5) {
    quality.mos = 1.0;
    quality.grade = QualityGrade::bad;
    return quality;
  }
  double mos = std::max(1.0 + 0.035 * r + r * (r - 60.0) * (100.0 - r) * 0.000007, 1.0);
  if (mos > 4.5) {
    quality.mos = 4.5;
    quality.grade = QualityGrade::excellent;
    return quality;
  }
  quality.mos = mos;
  if (mos >= 4.3) {
    quality.grade = QualityGrade::excellent;
  } else if (mos >= 4.0) {
    quality.grade = QualityGrade::good;
  } else if (mos >= 3.6) {
    quality.grade = QualityGrade::fair;
  } else if (mos >= 3.1) {
    quality.grade = QualityGrade::poor;
  } else {
    quality.grade = QualityGrade::bad;
  }
  return quality;
}

}  // namespace vyn::media
