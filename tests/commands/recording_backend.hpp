#pragma once

// A call-audio backend that opens nothing and records each operation with its
// arguments and the host locks held at the time.

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/app/lock_order.hpp"
#include "desktop/audio/call_audio_backend.hpp"

namespace vyn::desktop::test {

struct RecordedCall {
    std::string operation;
    std::vector<std::string> args;
    std::vector<std::string> held_locks;
    bool operator==(const RecordedCall&) const = default;
};

class RecordingBackend final : public audio::CallAudioBackend {
  public:
    std::vector<RecordedCall> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<std::string> operations() const {
        std::vector<std::string> names;
        for (const auto& call : calls()) names.push_back(call.operation);
        return names;
    }
    bool called(std::string_view operation) const {
        auto names = operations();
        return std::find(names.begin(), names.end(), operation) != names.end();
    }
    void clear_calls() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }
    // Operations that ran while a host lock was held (other than the engine mutex
    // where the caller's rules allow it).
    std::vector<RecordedCall> calls_holding_locks() const {
        std::vector<RecordedCall> found;
        for (const auto& call : calls()) {
            if (!call.held_locks.empty()) found.push_back(call);
        }
        return found;
    }
    void fail_starts_with(std::optional<std::string> text) {
        std::lock_guard lock(mutex_);
        start_failure_ = std::move(text);
    }

    std::optional<std::string> start_call_audio(engine::SharedEngine, std::string_view call_id) override {
        record("start_call_audio", {std::string(call_id)});
        std::lock_guard lock(mutex_);
        return start_failure_;
    }
    void stop_call_audio(std::string_view call_id) override { record("stop_call_audio", {std::string(call_id)}); }
    void restart_all_call_audio(engine::SharedEngine) override { record("restart_all_call_audio", {}); }
    audio::CallAudioStatus call_audio_status(std::string_view call_id) override {
        record("call_audio_status", {std::string(call_id)});
        return {false, std::string(audio::kAudioNotActiveText)};
    }
    void mark_call_audio_failed(std::string_view call_id) override {
        record("mark_call_audio_failed", {std::string(call_id)});
    }
    std::optional<std::string> start_call_audio_from(engine::SharedEngine, std::string_view old_call_id,
                                                     std::string_view new_call_id) override {
        record("start_call_audio_from", {std::string(old_call_id), std::string(new_call_id)});
        std::lock_guard lock(mutex_);
        return start_failure_;
    }
    bool move_capture_to_call(std::string_view from, std::string_view to) override {
        record("move_capture_to_call", {std::string(from), std::string(to)});
        return false;
    }
    void resume_call_audio(engine::SharedEngine, std::string_view call_id) override {
        record("resume_call_audio", {std::string(call_id)});
    }
    void start_audio_warm_up(engine::SharedEngine, bool inbound) override {
        record("start_audio_warm_up", {inbound ? "true" : "false"});
    }
    void warm_up_open_microphone() override { record("warm_up_open_microphone", {}); }
    bool attach_call_capture(engine::SharedEngine, std::string_view call_id, bool sending) override {
        record("attach_call_capture", {std::string(call_id), sending ? "true" : "false"});
        return false;
    }
    void cancel_audio_warm_up() override { record("cancel_audio_warm_up", {}); }
    std::optional<audio::CaptureTiming> call_audio_timing(std::string_view call_id) override {
        record("call_audio_timing", {std::string(call_id)});
        return std::nullopt;
    }
    void start_ring_watch(engine::SharedEngine) override { record("start_ring_watch", {}); }
    void flush_ringback_summaries() override { record("flush_ringback_summaries", {}); }
    std::optional<std::string> ringback_evidence(std::string_view call_id) override {
        record("ringback_evidence", {std::string(call_id)});
        return std::nullopt;
    }
    void set_quality_report_sink(audio::SharedQualityReportSink) override { record("set_quality_report_sink", {}); }

  private:
    void record(std::string operation, std::vector<std::string> args) {
        std::vector<std::string> held;
        for (auto name : held_host_locks()) held.emplace_back(name);
        std::lock_guard lock(mutex_);
        calls_.push_back({std::move(operation), std::move(args), std::move(held)});
    }

    mutable std::mutex mutex_;
    std::vector<RecordedCall> calls_;
    std::optional<std::string> start_failure_;
};

}  // namespace vyn::desktop::test
