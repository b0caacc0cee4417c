#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/media/stats/media_stats_snapshot.hpp"
#include "core/media/stats/qos_report.hpp"

namespace vyn::audio {

// The host's receiver of per-call audio reports. The call-audio thread calls it; the
// host implements it (emitting the quality-report event). Neither operation reports a
// failure back.
class QualityReportSink {
  public:
    virtual ~QualityReportSink() = default;

    // A media fault not seen before on this call; `codec` is none while unknown.
    virtual void report_call_audio(std::string_view call_id, const std::vector<media::MediaFault>& faults,
                                   const std::optional<std::string>& codec) = 0;
    // The call's measured quality, at most once per call.
    virtual void report_call_quality(std::string_view call_id, const std::vector<media::MediaFault>& faults,
                                     const std::optional<media::QosReport>& quality) = 0;
};

using SharedQualityReportSink = std::shared_ptr<QualityReportSink>;

}  // namespace vyn::audio
