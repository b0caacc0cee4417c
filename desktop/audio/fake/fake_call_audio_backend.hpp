#pragma once

// A CallAudioBackend that opens no device. It records each operation with its
// arguments and the named locks the calling thread held (runtime/lock_order.hpp),
// keeps just enough state to answer like the real one, and can be scripted.
//
// Lock order: the fake's own mutex is taken alone; hooks run without it.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/audio/call_audio_backend.hpp"

namespace vyn::audio {

struct RecordedBackendCall {
    std::string operation;
    // Arguments in order, as text: "engine" (or "no engine"), call ids as given,
    // "true"/"false" for flags, "sink" (or "no sink").
    std::vector<std::string> args;
    // Named locks the calling thread held, oldest first.
    std::vector<std::string> held_locks;

    bool operator==(const RecordedBackendCall&) const = default;
};

// An operation that ran while a lock it must not hold was held.
struct BackendLockViolation {
    std::string operation;
    std::string lock;

    bool operator==(const BackendLockViolation&) const = default;
};

class FakeCallAudioBackend final : public CallAudioBackend {
  public:
    // Text of the failure mark_call_audio_failed stores.
    static constexpr std::string_view kMicrophoneFailedText = "the microphone could not be opened";

    // --- scripting ---
    // start_call_audio / start_call_audio_from fail with this text (none: succeed).
    void fail_starts_with(std::optional<std::string> text);
    void set_attach_result(bool attached);
    void set_move_result(bool moved);
    void set_timing(std::string call_id, CaptureTiming timing);
    void set_ringback_evidence(std::string call_id, std::string text);
    // Runs at the start of every operation, on the caller's thread, after the call is
    // recorded and without the fake's lock: tests block, throw or look at locks here.
    void on_call(std::function<void(const RecordedBackendCall&)> hook);
    // `lock` must not be held by any operation except those named.
    void forbid_lock(std::string lock, std::set<std::string, std::less<>> allowed_operations = {});

    // --- what happened ---
    std::vector<RecordedBackendCall> calls() const;
    // The operation names only, in call order.
    std::vector<std::string> operations() const;
    std::vector<BackendLockViolation> lock_violations() const;
    void clear_calls();
    // Call ids with an entry (started, or failed and not yet stopped).
    std::vector<std::string> entries() const;
    bool warm_up_running() const;
    bool capture_prepared() const;
    SharedQualityReportSink quality_report_sink() const;

    // --- CallAudioBackend ---
    std::optional<std::string> start_call_audio(engine::SharedEngine engine, std::string_view call_id) override;
    void stop_call_audio(std::string_view call_id) override;
    void restart_all_call_audio(engine::SharedEngine engine) override;
    CallAudioStatus call_audio_status(std::string_view call_id) override;
    void mark_call_audio_failed(std::string_view call_id) override;
    std::optional<std::string> start_call_audio_from(engine::SharedEngine engine, std::string_view old_call_id,
                                                     std::string_view new_call_id) override;
    bool move_capture_to_call(std::string_view from_call_id, std::string_view to_call_id) override;
    void resume_call_audio(engine::SharedEngine engine, std::string_view call_id) override;
    void start_audio_warm_up(engine::SharedEngine engine, bool inbound) override;
    void warm_up_open_microphone() override;
    bool attach_call_capture(engine::SharedEngine engine, std::string_view call_id, bool sending) override;
    void cancel_audio_warm_up() override;
    std::optional<CaptureTiming> call_audio_timing(std::string_view call_id) override;
    void start_ring_watch(engine::SharedEngine engine) override;
    void flush_ringback_summaries() override;
    std::optional<std::string> ringback_evidence(std::string_view call_id) override;
    void set_quality_report_sink(SharedQualityReportSink sink) override;

  private:
    struct Entry {
        bool active = false;
        std::optional<std::string> error;
    };

    void record(std::string operation, std::vector<std::string> args);

    mutable std::mutex mutex_;
    std::vector<RecordedBackendCall> calls_;
    std::vector<BackendLockViolation> violations_;
    std::map<std::string, std::set<std::string, std::less<>>, std::less<>> forbidden_;
    std::function<void(const RecordedBackendCall&)> hook_;
    std::optional<std::string> start_failure_;
    bool attach_result_ = false;
    bool move_result_ = false;
    std::map<std::string, CaptureTiming, std::less<>> timings_;
    std::map<std::string, std::string, std::less<>> ringback_;
    std::map<std::string, Entry, std::less<>> entries_;
    bool warm_up_ = false;
    bool capture_ = false;
    SharedQualityReportSink sink_;
};

}  // namespace vyn::audio
