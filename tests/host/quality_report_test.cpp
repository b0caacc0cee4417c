#include "desktop/app/quality_report.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/media/stats/call_quality.hpp"

namespace vyn::desktop {
namespace {

media::QosReport quality_with(std::optional<double> mos) {
    media::QosReport q;
    q.codec = "PCMU";
    q.packetsReceived = 100;
    q.packetsLost = 1;
    q.lossPercent = 1.0;
    q.jitterMs = 12.5;
    q.mos = mos;
    return q;
}

TEST(QualityCodecName, Table) {
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {" pcmu ", "PCMU"}, {"PcmA", "PCMA"}, {"G711U", "OPUS"}, {"opus/48000/2", "OPUS"},
        {"", "OPUS"},       {std::nullopt, "OPUS"}, {"PCMUX", "OPUS"},
    };
    for (const auto& [name, word] : cases) EXPECT_EQ(quality_codec_name(name), word) << name.value_or("<none>");
}

TEST(CallAudioReport, AlwaysMosOneNoMeasurementsLinuxPlatform) {
    std::vector<media::MediaFault> faults;
    for (int i = 0; i < 10; ++i) faults.push_back({"capture_stalled", std::uint64_t(i), 20});
    const auto payload = call_audio_report("c1", faults, std::string("pcma"));
    const auto json = quality_report_json(payload);
    EXPECT_EQ(payload.faults->size(), 8u);
    EXPECT_EQ(json.substr(0, 47), R"({"callId":"c1","reportedMos":1.0,"codec":"PCMA")");
    EXPECT_NE(json.find(R"("faults":[{"code":"capture_stalled","sinceMs":0,"durationMs":20},)"), std::string::npos);
    EXPECT_TRUE(json.ends_with(R"(],"platform":"linux","appVersion":"0.2.57"})")) << json;
    EXPECT_EQ(json.find("jitterMs"), std::string::npos);
    EXPECT_EQ(json.find("direction"), std::string::npos);
}

TEST(CallQualityReport, NoInputNoFaults) {
    EXPECT_EQ(quality_report_json(call_quality_report("c2", {}, std::nullopt)),
              R"({"callId":"c2","reportedMos":1.0,"codec":"OPUS","platform":"linux","appVersion":"0.2.57"})");
}

TEST(CallQualityReport, MosRounding) {
    const std::vector<std::pair<double, double>> cases = {{4.47, 4.5}, {0.3, 1.0}, {7.0, 5.0}, {4.45, 4.5}, {3.04, 3.0}};
    for (const auto& [mos, reported] : cases) {
        EXPECT_DOUBLE_EQ(call_quality_report("c", {}, quality_with(mos)).reportedMos, reported) << mos;
    }
    EXPECT_DOUBLE_EQ(call_quality_report("c", {}, quality_with(std::numeric_limits<double>::infinity())).reportedMos,
                     1.0 * std::round(std::clamp(media::compute_call_quality({0.01, 12.5, 0.0, 1}).mos, 1.0, 5.0) * 10) / 10);
}

TEST(CallQualityReport, ComputedMosWhenNoneGiven) {
    auto q = quality_with(std::nullopt);
    q.rttMs = 80.0;
    const double expected = media::compute_call_quality({0.01, 12.5, 40.0, media::codec_class_from_name("PCMU")}).mos;
    EXPECT_DOUBLE_EQ(call_quality_report("c", {}, q).reportedMos, std::round(std::clamp(expected, 1.0, 5.0) * 10) / 10);
}

TEST(CallQualityReport, NoPacketsMosOneButMeasurementsWritten) {
    media::QosReport q;
    q.jitterMs = -3.0;
    q.lossPercent = 140.0;
    const auto json = quality_report_json(call_quality_report("c", {}, q));
    EXPECT_EQ(json, R"({"callId":"c","reportedMos":1.0,"codec":"OPUS","jitterMs":0,"packetLossPercent":100.0,)"
                    R"("platform":"linux","appVersion":"0.2.57"})");
}

TEST(CallQualityReport, JitterAndLossEdges) {
    struct Case {
        double jitter;
        double loss;
        std::string jitter_text;
        std::string loss_text;
    };
    const std::vector<Case> cases = {
        {12.5, -2.0, R"("jitterMs":13)", R"("packetLossPercent":0.0)"},
        {std::nan(""), std::nan(""), R"("jitterMs":0)", R"("packetLossPercent":null)"},
        {1e30, std::numeric_limits<double>::infinity(), R"("jitterMs":18446744073709551615)",
         R"("packetLossPercent":100.0)"},
        {0.4, -std::numeric_limits<double>::infinity(), R"("jitterMs":0)", R"("packetLossPercent":0.0)"},
    };
    for (const auto& c : cases) {
        media::QosReport q;
        q.jitterMs = c.jitter;
        q.lossPercent = c.loss;
        const auto json = quality_report_json(call_quality_report("c", {}, q));
        EXPECT_NE(json.find(c.jitter_text), std::string::npos) << json;
        EXPECT_NE(json.find(c.loss_text), std::string::npos) << json;
    }
}

TEST(CallQualityReport, MediaCountersCappedAndTextsClipped) {
    auto q = quality_with(4.0);
    media::CallAudioReport audio;
    audio.captureFramesProduced = 5'000'000'000ULL;
    audio.rxFrames = 12;
    audio.inputDevice = std::string(200, 'm');
    audio.outputDevice = "   ";
    q.media = audio;
    const auto json = quality_report_json(call_quality_report("c", {}, q));
    EXPECT_NE(json.find(R"("media":{"captureFramesProduced":2147483647,"rxFrames":12,"inputDevice":")" +
                        std::string(120, 'm') + R"("},"platform")"),
              std::string::npos)
        << json;

    q.media = media::CallAudioReport{};
    EXPECT_NE(quality_report_json(call_quality_report("c", {}, q)).find(R"("media":{},)"), std::string::npos);
}

}  // namespace
}  // namespace vyn::desktop

#include "desktop/app/quality_report_sink.hpp"
#include "desktop/platform/shell/fake_window_shell.hpp"

namespace vyn::desktop {
namespace {

TEST(HostQualityReportSink, EachReportIsOneEvent) {
    auto shell = std::make_shared<platform::FakeWindowShell>();
    HostQualityReportSink sink(shell);
    sink.report_call_audio("c1", {{"mic_permission_denied", 5, 0}}, std::nullopt);
    sink.report_call_quality("c1", {}, std::nullopt);
    const auto emitted = shell->emitted();
    ASSERT_EQ(emitted.size(), 2u);
    EXPECT_EQ(emitted[0].event, "softphone://quality-report");
    EXPECT_EQ(emitted[0].payload,
              R"({"callId":"c1","reportedMos":1.0,"codec":"OPUS","faults":[{"code":"mic_permission_denied",)"
              R"("sinceMs":5,"durationMs":0}],"platform":"linux","appVersion":"0.2.57"})");
    EXPECT_EQ(emitted[1].payload,
              R"({"callId":"c1","reportedMos":1.0,"codec":"OPUS","platform":"linux","appVersion":"0.2.57"})");
}

}  // namespace
}  // namespace vyn::desktop
