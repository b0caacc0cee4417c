#include "core/media/stats/call_audio_report.hpp"
#include "core/media/stats/call_quality.hpp"
#include "core/media/stats/qos_report.hpp"

#include "core/json/writer.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vyn::media {
namespace {

TEST(CallQuality, MosTable) {
  struct Case {
    const char* name;
    CallQualityInput input;
    double r;
    double mos;
    QualityGrade grade;
  };
  const Case cases[] = {
      {"clean opus", {0, 0, 0, 3}, 93.2, 4.409, QualityGrade::excellent},
      {"clean unknown codec", {0, 0, 0, 0}, 88.2, 4.292, QualityGrade::good},
      {"steady stream jitter figure", {0, 20, 0, 1}, 93.1, 4.407, QualityGrade::excellent},
      {"5 % loss, 30 ms jitter, 100 ms one way", {0.05, 30, 100, 1}, 59.78, 3.089, QualityGrade::bad},
      {"300 ms one way", {0, 0, 300, 3}, 77.2, 3.914, QualityGrade::fair},
      {"all lost", {1, 0, 0, 1}, 6.84, 1.002, QualityGrade::bad},
      {"loss beyond 1 clamps", {3, 0, 0, 1}, 6.84, 1.002, QualityGrade::bad},
      {"negative loss clamps", {-1, 0, 0, 1}, 93.2, 4.409, QualityGrade::excellent},
      {"d = 100", {0, 0, 100, 1}, 92.2, 4.389, QualityGrade::excellent},
      {"d = 200", {0, 0, 200, 1}, 87.2, 4.264, QualityGrade::good},
      {"d = 400", {0, 0, 400, 1}, 67.2, 3.463, QualityGrade::poor},
      {"huge delay clamps Id at 40", {0, 0, 10000, 1}, 53.2, 2.743, QualityGrade::bad},
  };
  for (const auto& c : cases) {
    const auto q = compute_call_quality(c.input);
    EXPECT_NEAR(q.r_factor, c.r, 0.01) << c.name;
    EXPECT_NEAR(q.mos, c.mos, 0.001) << c.name;
    EXPECT_EQ(q.grade, c.grade) << c.name;
  }
}

TEST(CallQuality, BranchEdgesAndFloor) {
  // d = 100 from the first branch, 200 and 400 agree with their neighbours.
  EXPECT_DOUBLE_EQ(compute_call_quality({0, 0, 100, 1}).r_factor, 93.2 - 1.0);
  EXPECT_NEAR(compute_call_quality({0, 0, 199.999999, 1}).r_factor, compute_call_quality({0, 0, 200, 1}).r_factor, 1e-6);
  EXPECT_NEAR(compute_call_quality({0, 0, 399.999999, 1}).r_factor, compute_call_quality({0, 0, 400, 1}).r_factor, 1e-6);
  // R just under 6.5 gives MOS exactly 1.
  const auto low = compute_call_quality({1, 0, 0, 0});  // Ie 5: R = 93.2 - 86.8...
  EXPECT_LT(low.r_factor, 6.5);
  EXPECT_EQ(low.mos, 1.0);
  EXPECT_EQ(low.grade, QualityGrade::bad);
}

TEST(CallQuality, CodecClasses) {
  struct Case {
    const char* name;
    CodecClass cls;
  };
  for (const auto& c : {Case{"PCMU", 1}, Case{"g711u", 1}, Case{"pcma", 2}, Case{"G711A", 2}, Case{"Opus", 3},
                        Case{"", 0}, Case{"G.711U", 0}, Case{"telephone-event", 0}}) {
    EXPECT_EQ(codec_class_from_name(c.name), c.cls) << c.name;
  }
}

TEST(CallAudioReport, ClipText) {
  EXPECT_EQ(clip_text_120(std::nullopt), std::nullopt);
  EXPECT_EQ(clip_text_120(std::string(" \t\xC2\xA0 ")), std::nullopt);
  EXPECT_EQ(clip_text_120(std::string("\xE3\x80\x80 Headset (USB) \n")), "Headset (USB)");
  std::string long_name;
  for (int i = 0; i < 200; ++i) long_name += "\xC3\xA9";  // é, two bytes each
  const auto clipped = clip_text_120(long_name);
  ASSERT_TRUE(clipped);
  EXPECT_EQ(clipped->size(), 240u);
  EXPECT_EQ(*clipped, long_name.substr(0, 240));
}

TEST(CallAudioReport, CountersAddBackendFramesAndCap) {
  MediaStatsSnapshot snapshot;
  snapshot.capture_frames_produced = 100;
  snapshot.capture_frames_paced = 90;
  snapshot.capture_frames_dropped = 1;
  snapshot.capture_frames_pushed = 5'000'000'000;
  snapshot.tx_active_ticks = 77;
  SessionAudioFacts audio;
  audio.frames_paced = 50;
  audio.frames_paced_on_hold = 10;
  audio.frames_dropped = 3;
  audio.frames_dropped_on_hold = 5;  // more on hold than in total: floored at 0
  audio.device_sample_rate = 48000;
  audio.input_device = "  Mic  ";
  const auto report = build_call_audio_report(snapshot, audio);
  EXPECT_EQ(report.captureFramesProduced, 100u);
  EXPECT_EQ(report.captureFramesPaced, 100u);  // 90 + 40, never above produced
  EXPECT_EQ(report.captureFramesDropped, 1u);
  EXPECT_EQ(report.captureFramesPushed, 2147483647u);
  EXPECT_EQ(report.txTicks, 77u);
  EXPECT_EQ(report.inputDevice, "Mic");
  EXPECT_EQ(json::write(report, json::Style::compact),
            R"({"captureFramesProduced":100,"captureFramesPushed":2147483647,"captureFramesPaced":100,)"
            R"("captureFramesDropped":1,"txTicks":77,"txSilenceFrames":0,"rxFrames":0,"playoutUnderruns":0,)"
            R"("plcFrames":0,"deviceSampleRate":48000,"inputDevice":"Mic"})");
  EXPECT_EQ(json::write(CallAudioReport{}, json::Style::compact), "{}");

  snapshot.capture_frames_produced = std::numeric_limits<std::uint64_t>::max();
  audio.frames_dropped_on_hold = 0;
  EXPECT_EQ(build_call_audio_report(snapshot, audio).captureFramesProduced, 2147483647u);
}

QosReportInputs inputs_with(std::uint64_t received, std::uint64_t lost) {
  QosReportInputs inputs;
  inputs.snapshot.packets_received = received;
  inputs.snapshot.rx_packets_lost = lost;
  inputs.snapshot.jitter_ms = 20.0f;
  return inputs;
}

TEST(QosReport, AbsentUntilRtpArrives) {
  auto inputs = inputs_with(0, 0);
  inputs.snapshot.rtcp_packets_received = 4;
  EXPECT_FALSE(build_qos_report(inputs));
  EXPECT_EQ(qos_report_to_json(build_qos_report(inputs)), "null");
}

TEST(QosReport, WithoutRoundTripNoGrade) {
  auto inputs = inputs_with(95, 5);
  inputs.codec = "opus";
  const auto report = build_qos_report(inputs);
  ASSERT_TRUE(report);
  EXPECT_EQ(qos_report_to_json(report),
            R"({"codec":"opus","packetsReceived":95,"packetsLost":5,"lossPercent":5.0,"remoteLossPercent":null,)"
            R"("jitterMs":20.0,"rttMs":null,"mos":null,"rFactor":null,"grade":null,"srtp":false,"media":{)"
            R"("captureFramesProduced":0,"captureFramesPushed":0,"captureFramesPaced":0,"captureFramesDropped":0,)"
            R"("txTicks":0,"txSilenceFrames":0,"rxFrames":0,"playoutUnderruns":0,"plcFrames":0}})");
}

TEST(QosReport, GradedReport) {
  auto inputs = inputs_with(100, 0);
  inputs.codec = "PCMU";
  inputs.srtp = true;
  inputs.snapshot.rtt_ms = 0.0f;
  inputs.snapshot.rtcp_packets_received = 2;
  inputs.snapshot.last_remote_fraction_lost = 64;
  const auto report = build_qos_report(inputs);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->remoteLossPercent, 25.0);
  EXPECT_EQ(report->grade, QualityGrade::excellent);
  EXPECT_NEAR(*report->mos, 4.407, 0.001);
  const auto text = qos_report_to_json(report);
  EXPECT_NE(text.find(R"("rttMs":0.0,"mos":4.40)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("grade":"excellent","srtp":true,)"), std::string::npos) << text;

  // An unknown codec name leaves the grade out even with a round trip.
  inputs.codec = "G.722";
  EXPECT_FALSE(build_qos_report(inputs)->grade);
}

}  // namespace
}  // namespace vyn::media
