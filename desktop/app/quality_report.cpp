/*
 * Builds the payload of a call report and writes it as compact JSON. Both report kinds start from
 * the same base payload of call id, faults, platform and version. The fault report then adds a
 * fixed score of 1.0 and a codec name, while the quality report takes a measured or estimated
 * score and, when a QosReport exists, adds jitter, loss and audio counters. Numbers are bounded on
 * the way in, so the payload is ready to write as it stands. The functions share no state and may
 * be called in any order.
 */
#include "desktop/app/quality_report.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/json/writer.hpp"
#include "core/media/stats/call_quality.hpp"
#include "manifest/app_identity.hpp"

namespace vyn::desktop {

namespace {

constexpr std::size_t kMaxFaults = 8;

// An empty list becomes an absent member, so the JSON leaves "faults" out instead of carrying an
// empty array. Of 11 faults the first 8 are kept in their order; of 3, all 3.
std::optional<std::vector<media::MediaFault>> first_faults(std::span<const media::MediaFault> faults) {
    if (faults.empty()) return std::nullopt;
    return std::vector<media::MediaFault>(faults.begin(), faults.begin() + std::min(faults.size(), kMaxFaults));
}

QualityReportPayload base_payload(std::string_view call_id, std::span<const media::MediaFault> faults) {
    QualityReportPayload payload;
    payload.callId = std::string(call_id);
    payload.faults = first_faults(faults);
    payload.platform = std::string(manifest::kPlatformName);
    payload.appVersion = std::string(manifest::kAppVersion);
    return payload;
}

// Prefers the report's own score when it is finite and otherwise computes one from loss, jitter
// and delay. The result is not bounded here; one_decimal_mos does that afterwards.
double estimated_mos(const std::optional<media::QosReport>& quality) {
    if (!quality) return 1.0;
    if (quality->mos && std::isfinite(*quality->mos)) return *quality->mos;
    // With no packet received or lost, zero loss and zero jitter are not measurements, so the
    // lowest score is given instead of one computed from them.
    if ((quality->packetsReceived == 0 && quality->packetsLost == 0) || !std::isfinite(quality->lossPercent) ||
        !std::isfinite(quality->jitterMs)) {
        return 1.0;
    }
    media::CallQualityInput input;
    // The model takes a fraction where the report has a percentage: 2.5 becomes 0.025, and 130 is
    // held at 1.0.
    input.loss_fraction = std::clamp(quality->lossPercent / 100.0, 0.0, 1.0);
    input.jitter_ms = std::max(quality->jitterMs, 0.0);
    // One way is taken as half the round trip, so 80 ms gives 40 ms. A missing or non-finite round
    // trip counts as no delay and does not prevent an estimate.
    input.one_way_delay_ms =
        (quality->rttMs && std::isfinite(*quality->rttMs)) ? std::max(*quality->rttMs, 0.0) * 0.5 : 0.0;
    input.codec_class = media::codec_class_from_name(quality->codec.value_or(std::string{}));
    return media::compute_call_quality(input).mos;
}

// Bounds the score to 1.0 to 5.0, then rounds to tenths: 4.26 becomes 42.6, then 43, then 4.3. NaN
// must be caught first because clamping would let it through.
double one_decimal_mos(double mos) {
    if (!std::isfinite(mos)) return 1.0;
    return std::round(std::clamp(mos, 1.0, 5.0) * 10.0) / 10.0;
}

std::uint64_t whole_jitter(double jitter) {
    if (std::isnan(jitter)) return 0;
    const double rounded = std::max(std::round(jitter), 0.0);
    // As a double this literal is 2^64, the first value the integer type cannot hold. Converting
    // it or anything larger is undefined, so such values, infinity included, saturate.
    if (rounded >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(rounded);
}

// An absent counter stays absent, which keeps "not counted" apart from a count of zero.
std::optional<std::uint64_t> capped(const std::optional<std::uint64_t>& counter) {
    if (!counter) return std::nullopt;
    return std::min(*counter, media::kAudioReportCounterCap);
}

// Copies member by member to apply the caps and text limits, so a member added to CallAudioReport
// stays at its default in the payload until it is copied here too.
media::CallAudioReport payload_media(const media::CallAudioReport& report) {
    media::CallAudioReport out;
    out.captureFramesProduced = capped(report.captureFramesProduced);
    out.captureFramesPushed = capped(report.captureFramesPushed);
    out.captureFramesPaced = capped(report.captureFramesPaced);
    out.captureFramesDropped = capped(report.captureFramesDropped);
    out.txTicks = capped(report.txTicks);
    out.txSilenceFrames = capped(report.txSilenceFrames);
    out.rxFrames = capped(report.rxFrames);
    out.playoutUnderruns = capped(report.playoutUnderruns);
    out.plcFrames = capped(report.plcFrames);
    out.deviceSampleRate = capped(report.deviceSampleRate);
    out.deviceBlockFrames = capped(report.deviceBlockFrames);
    out.inputDevice = media::clip_text_120(report.inputDevice);
    out.outputDevice = media::clip_text_120(report.outputDevice);
    out.inputRole = media::clip_text_120(report.inputRole);
    out.outputRole = media::clip_text_120(report.outputRole);
    return out;
}

}  // namespace

std::string quality_codec_name(const std::optional<std::string>& name) {
    if (!name) return "OPUS";
    constexpr std::string_view kBlanks = " \t\r\n\v\f";
    const std::string_view text = *name;
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return "OPUS";
    const auto last = text.find_last_not_of(kBlanks);
    std::string word(text.substr(first, last - first + 1));
    for (char& c : word) {
        // Only ASCII letters are folded, independent of the locale: " pcma\n" is trimmed and
        // becomes "PCMA".
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (word == "PCMA" || word == "PCMU") return word;
    return "OPUS";
}

QualityReportPayload call_audio_report(std::string_view call_id, std::span<const media::MediaFault> faults,
                                       const std::optional<std::string>& codec) {
    auto payload = base_payload(call_id, faults);
    payload.reportedMos = 1.0;
    payload.codec = quality_codec_name(codec);
    return payload;
}

QualityReportPayload call_quality_report(std::string_view call_id, std::span<const media::MediaFault> faults,
                                         const std::optional<media::QosReport>& quality) {
    auto payload = base_payload(call_id, faults);
    payload.reportedMos = one_decimal_mos(estimated_mos(quality));
    payload.codec = quality_codec_name(quality ? quality->codec : std::nullopt);
    if (quality) {
        payload.jitterMs = whole_jitter(quality->jitterMs);
        // NaN is passed on deliberately because the payload writes it as null; other values are
        // held within 0 to 100. NaN jitter, by contrast, is reported as 0.
        payload.packetLossPercent =
            std::isnan(quality->lossPercent) ? quality->lossPercent : std::clamp(quality->lossPercent, 0.0, 100.0);
        if (quality->media) payload.media = payload_media(*quality->media);
    }
    return payload;
}

std::string quality_report_json(const QualityReportPayload& payload) {
    return json::write(payload, json::Style::compact);
}

}  // namespace vyn::desktop
