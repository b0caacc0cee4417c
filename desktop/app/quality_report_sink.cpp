/*
 * Turns the two kinds of call report into JSON and emits both under the same event name, so a
 * listener tells them apart by their members. Payloads are built and written on the calling
 * thread, and nothing is kept between calls.
 */
#include "desktop/app/quality_report_sink.hpp"

#include "desktop/app/quality_report.hpp"

namespace vyn::desktop {

void HostQualityReportSink::report_call_audio(std::string_view call_id, const std::vector<media::MediaFault>& faults,
                                              const std::optional<std::string>& codec) {
    events_->emit(kQualityReportEvent, quality_report_json(call_audio_report(call_id, faults, codec)));
}

void HostQualityReportSink::report_call_quality(std::string_view call_id,
                                                const std::vector<media::MediaFault>& faults,
                                                const std::optional<media::QosReport>& quality) {
    events_->emit(kQualityReportEvent, quality_report_json(call_quality_report(call_id, faults, quality)));
}

}  // namespace vyn::desktop
