/*
 * Runs one warm-up from start to end: prepare the microphone, open it, then wait for a message
 * that hands over a call or ends the wait. The prepared capture is also published in the shared
 * `capture_slot` under its mutex, and both ways out empty that slot. A microphone that fails is
 * reported through `error_line` and does not stop the thread, so a call can still run without one.
 */
#include "desktop/audio/warm_up_thread.hpp"

namespace vyn::audio {
namespace {

void empty_slot(CaptureSlot& slot) {
    const std::lock_guard lock(slot.mutex);
    slot.capture.reset();
}

class WarmUp {
  public:
    explicit WarmUp(WarmUpSetup setup) : s_(std::move(setup)) {}

    void prepare() {
        const auto device = s_.selected_input ? s_.selected_input() : std::nullopt;
        if (!device) return;
        auto selected = select_audio_format(*s_.host, device->name, nullptr);
        if (!selected) {
            line("the microphone could not be prepared: " + error_own_text(selected.error()));
            return;
        }
        {
            const std::lock_guard lock(s_.capture_slot->mutex);
            // Must come before the move below, after which `selected->capture` can no longer be
            // relied on.
            s_.capture_slot->capture = selected->capture;
        }
        prepared_ = std::move(*selected);
    }

    // Opens the prepared microphone unless one is already open.
    void open() {
        if (open_ || !prepared_) return;
        // The prepared microphone is used up even if the start fails, so a later `OpenMicrophone`
        // does not try again.
        auto selected = std::move(*prepared_);
        prepared_.reset();
        auto started = start_microphone_capture(*s_.host, std::move(selected));
        if (!started) {
            line("the microphone could not be opened: " + error_own_text(started.error()));
            return;
        }
        open_.emplace(std::move(*started));
    }

    void run_call(WarmAudioStart start) {
        open();
        if (s_.run_call) s_.run_call(std::move(start), std::move(open_));
        // Moving out of an optional leaves it engaged, so it is reset explicitly.
        open_.reset();
        empty_slot(*s_.capture_slot);
    }

    void cancel() {
        empty_slot(*s_.capture_slot);
        open_.reset();
        prepared_.reset();
    }

    const WarmUpSetup& setup() const { return s_; }

  private:
    void line(std::string text) {
        if (s_.error_line) s_.error_line(text + "\n");
    }

    WarmUpSetup s_;
    std::optional<SelectedMicrophone> prepared_;
    std::optional<MicrophoneCapture> open_;
};

}  // namespace

void run_audio_warm_up(WarmUpReceiver receiver, WarmUpSetup setup) {
    WarmUp warm(std::move(setup));
    const bool inbound = warm.setup().inbound;
    if (!inbound && warm.setup().start_outbound_watch) warm.setup().start_outbound_watch();
    warm.prepare();
    if (!inbound) warm.open();
    while (true) {
        auto message = receiver.receive();
        // Getting no message counts as a cancel, so the microphone is released in that case too.
        if (!message || std::holds_alternative<CancelWarmUp>(*message)) {
            warm.cancel();
            break;
        }
        if (std::holds_alternative<OpenMicrophone>(*message)) {
            warm.open();
            continue;
        }
        warm.run_call(std::get<WarmAudioStart>(std::move(*message)));
        break;
    }
    // A call that reached the queue after this thread was done must not wait for a
    // start report that never comes.
    for (auto& left : receiver.close()) {
        if (auto* start = std::get_if<WarmAudioStart>(&left)) start->report->drop_sender();
    }
}

}  // namespace vyn::audio
