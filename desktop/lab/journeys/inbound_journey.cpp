// The incoming-call path: register, wait for the call "softphone-inbound" brings
// into the call list, let it ring, answer, wait for the first outgoing media, keep
// the call up, save the core log, hang up and unregister.

#include <thread>

#include <fmt/format.h>

#include "core/engine/softphone_engine.hpp"
#include "core/logging/log_ring.hpp"
#include "desktop/audio/routines/call_audio_start.hpp"
#include "desktop/host_state/engine_state.hpp"
#include "desktop/host_state/inbound_state.hpp"
#include "desktop/audio/call_audio_backend.hpp"
#include "desktop/lab/journeys/lab_journeys.hpp"
#include "desktop/lab/journeys/lab_plans.hpp"
#include "desktop/lab/journeys/lab_receipts.hpp"

namespace vyn::desktop::lab {
namespace {

constexpr std::string_view kVerboseLogName = "inbound-5015-verbose-log.json";
constexpr auto kInboundRingPollPause = std::chrono::milliseconds(100);
constexpr auto kFirstMediaWait = std::chrono::seconds(20);
constexpr auto kFirstMediaPause = std::chrono::milliseconds(100);
constexpr auto kTalkPause = std::chrono::milliseconds(500);

using Failure = std::optional<std::string>;

// Takes one call from registration to hang-up and records its milestones in the receipt. The file
// is written twice before the final write, so a process that ends early can still leave the latest
// interim state on disk. A returned text stops the run where it stands. The references must
// outlive run; the caller's frame owns the plan and the receipt.
struct InboundJourney {
    Host& host;
    EngineState& state;
    const LabInboundConfig& plan;
    const JourneyIo& io;
    LabInboundReceipt& receipt;

    void print(std::string line) const { io.write_line(line + "\n"); }

    // An interim receipt: failures are ignored.
    void write_receipt() const { (void)write_text_file(plan.receipt_path, serialize_inbound_receipt(receipt)); }

    Failure run() {
        if (auto failed = lab_configure_and_register(state, plan.provision_path)) return failed;
        print("lab-inbound: registered, waiting for the inbound ring");

        const auto deadline =
            runtime::deadline_after(runtime::current_clock().now(), std::chrono::milliseconds(plan.ring_timeout_ms));
        std::optional<InboundCall> call;
        while (!call && runtime::current_clock().now() < deadline) {
            io.sleep(kInboundRingPollPause);
            std::string calls;
            {
                // The lock is taken anew for each look and dropped before the next sleep. A
                // missing engine only leaves the list text empty, which yields no call, so the
                // loop keeps polling; a poisoned mutex ends the run.
                auto guard = lock_engine(state);
                if (!guard) return guard.error();
                if (**guard) calls = engine::serialize_call_snapshot(*(**guard)->core());
            }
            call = find_inbound_call(calls);
        }
        if (!call) return std::string("the inbound ring was not observed within the timeout");

        receipt.call_id = call->call_id;
        receipt.ring_utc = utc_now_text();
        receipt.ring_epoch_ms = unix_millis_now();
        print(fmt::format("lab-inbound: the call {} rings at {}", receipt.call_id, receipt.ring_utc));
        notify_audio_backend_call(state, receipt.call_id);
        io.sleep(std::chrono::milliseconds(plan.ring_ms));

        inbound_note_call(required(host.inbound, "InboundState"), receipt.call_id);
        if (state.audio) state.audio->warm_up_open_microphone();
        // Taken before the answer step, so ms_answer_to_first_frame includes the time the engine
        // needs to answer; answer_utc is taken after that step has succeeded.
        receipt.answer_epoch_ms = unix_millis_now();
        {
            auto guard = lock_engine(state);
            if (!guard) return guard.error();
            if (!**guard) return std::string("the engine is not running");
            auto& softphone = ***guard;
            if (auto answered = softphone.run(engine::engine_answer(softphone.core(), receipt.call_id)); !answered) {
                return answered.error().text();
            }
        }
        receipt.answer_utc = utc_now_text();
        receipt.answered = true;
        audio_backend_mark_call(state, receipt.call_id);
        // A value here is an error report. It is printed and the call goes on, so the media probes
        // still run without local audio.
        if (auto report = audio_start_status_json(state, receipt.call_id)) {
            print(fmt::format("lab-inbound: the local audio could not start: {}", *report));
        }
        print(fmt::format("lab-inbound: answered at {}", receipt.answer_utc));

        // Zero point for the printed t+ times and for talk_ms, read after the audio start was
        // attempted.
        const auto answer_instant = runtime::current_clock().now();
        std::optional<MediaSample> last;
        const auto media_deadline = runtime::deadline_after(runtime::current_clock().now(), kFirstMediaWait);
        // If no sign of outgoing media comes within 20 s, receipt.media is not filled and the
        // journey continues without an error.
        while (runtime::current_clock().now() < media_deadline) {
            io.sleep(kFirstMediaPause);
            auto value = inbound_media_probe(state, receipt.call_id, last, answer_instant, io.write_line);
            if (!value) continue;
            // A missing timing gives null, which fails both number tests. Zero is a valid time and
            // a negative number is not: 0 or 35 ends the wait, while -1 with no packets sent does
            // not.
            const auto first_tx = value->value(nlohmann::json::json_pointer("/timings/t_first_rtp_tx_ms"), nlohmann::json());
            if (counter_member(*value, "packets_sent") > 0 || first_tx.is_number_unsigned() ||
                (first_tx.is_number_integer() && first_tx.get<std::int64_t>() >= 0)) {
                receipt.media = std::move(*value);
                break;
            }
        }

        if (auto timing = state.audio ? state.audio->call_audio_timing(receipt.call_id) : std::nullopt) {
            if (timing->first_frame_epoch_ms) {
                const auto first = *timing->first_frame_epoch_ms;
                // The comparison keeps the difference from going below zero: an answer at 5000
                // with the first frame at 5180 gives 180, and a first frame at 4990 gives 0.
                receipt.ms_answer_to_first_frame = first > receipt.answer_epoch_ms ? first - receipt.answer_epoch_ms : 0;
            }
            receipt.capture = audio_stats_json_value(*timing);
        }
        print(fmt::format("lab-inbound: milestones {}", json_pair_text(receipt.media, receipt.capture)));
        write_receipt();

        const auto talk = std::chrono::milliseconds(plan.talk_ms);
        // The talk time counts from answer_instant, so the wait for the first media is part of it:
        // with talk_ms at 10000 and 3 s spent waiting, about 7 s remain. If the wait has used it
        // all up, the loop does not run.
        while (runtime::current_clock().now() - answer_instant < talk) {
            io.sleep(kTalkPause);
            (void)inbound_media_probe(state, receipt.call_id, last, answer_instant, io.write_line);
        }

        {
            auto guard = lock_engine(state);
            if (!guard) return guard.error();
            print(fmt::format("lab-inbound: verbose logging is {}", logging::verbose_logging()));
            if (auto log_file = file_beside(plan.receipt_path, kVerboseLogName)) {
                (void)write_text_file(*log_file, logging::log_ring_to_json());
            }
        }
        // The hang-up goes before the unregistration: unregistering drops the user agent
        // whose transport carries the BYE, and a hang-up after it would only stop the
        // local media and leave the call up at the far end. Neither outcome changes the
        // receipt, so it is written with `overall` true first and the exit timer bounds both.
        receipt.overall = true;
        write_receipt();

        // Started first so that its 10 s cover both steps below.
        start_exit_timer();
        // Each call receives the guard by value and gives up the mutex when it is done, which lets
        // the next line lock it again.
        if (auto guard = lock_engine(state)) (void)lab_hangup_locked(std::move(*guard), receipt.call_id);
        if (auto guard = lock_engine(state)) (void)lab_unregister_locked(std::move(*guard));
        return std::nullopt;
    }

    void start_exit_timer() const {
        try {
            // Detached and without captures from the journey, so the thread may outlive this
            // object.
            std::thread([] { lab_exit_timer(sleep_for, [] { end_lab_process(0); }); }).detach();
        } catch (const std::system_error&) {
            // Without the timer the journey still ends by itself after the hang-up.
        }
    }
};

}  // namespace

std::optional<std::string> run_inbound_journey(Host& host, const std::string& plan_path, const JourneyIo& io) {
    auto& state = required(host.engine, "EngineState");
    auto plan_text = read_utf8_file(plan_path);
    if (!plan_text) return "read inbound config: " + plan_text.error();
    auto plan = read_inbound_plan(*plan_text);
    if (!plan) return plan.error();

    LabInboundReceipt receipt;
    InboundJourney journey{host, state, *plan, io, receipt};
    auto failure = journey.run();
    // Derived from the outcome once more, so that overall and error agree in the final receipt
    // whatever the interim one said.
    receipt.overall = !failure;
    receipt.error = failure;
    const auto text = serialize_inbound_receipt(receipt);
    {
        // The text is built before the lock, so the mutex covers the file write alone. If the exit
        // timer gets the mutex first, the process ends and the interim receipt stays as the
        // result.
        std::lock_guard final_write(final_receipt_mutex());
        if (auto written = write_text_file(plan->receipt_path, text); !written) return written.error();
    }
    io.write_line(fmt::format("lab-inbound: wrote {}\n", plan->receipt_path));
    return failure;
}

// Holds a share of the host until the process ends. Nothing runs after end_lab_process, so the
// failure is printed before it.
void inbound_journey_thread(std::shared_ptr<Host> host, std::string plan_path) {
    auto failure = run_inbound_journey(*host, plan_path);
    if (failure) write_stderr(fmt::format("lab-inbound: failed: {}\n", *failure));
    end_lab_process(failure ? 1 : 0);
}

}  // namespace vyn::desktop::lab
