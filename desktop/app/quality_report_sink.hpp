#pragma once

#include <memory>

#include "desktop/audio/quality_report_sink.hpp"
#include "desktop/platform/shell/window_shell.hpp"

namespace vyn::desktop {

// The host's receiver of the audio backend's per-call reports: each becomes one
// `softphone://quality-report` event; a failed emit loses the report silently.
class HostQualityReportSink final : public audio::QualityReportSink {
  public:
    explicit HostQualityReportSink(std::shared_ptr<platform::EventEmitter> events) : events_(std::move(events)) {}

    void report_call_audio(std::string_view call_id, const std::vector<media::MediaFault>& faults,
                           const std::optional<std::string>& codec) override;
    void report_call_quality(std::string_view call_id, const std::vector<media::MediaFault>& faults,
                             const std::optional<media::QosReport>& quality) override;

  private:
    std::shared_ptr<platform::EventEmitter> events_;
};

}  // namespace vyn::desktop
