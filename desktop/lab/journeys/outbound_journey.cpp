// One outgoing call: register, dial the plan's target, wait for the answer, sample
// media and capture statistics around the talk time, hang up.

#include <future>
#include <thread>

#include <fmt/format.h>

#include "core/engine/softphone_engine.hpp"
#include "core/json/reader.hpp"
#include "core/logging/log_ring.hpp"
#include "desktop/audio/routines/call_audio_start.hpp"
#include "desktop/host_state/engine_state.hpp"
#include "desktop/audio/call_audio_backend.hpp"
#include "desktop/audio/routines/call_audio_routines.hpp"
#include "desktop/lab/journeys/lab_journeys.hpp"
#include "desktop/lab/journeys/lab_plans.hpp"
#include "desktop/lab/journeys/lab_receipts.hpp"

namespace vyn::desktop::lab {
namespace {

// With the default timeout of 90000 ms this allows at most about 450 looks at the call list.
constexpr auto kAnswerPollPause = std::chrono::milliseconds(200);
constexpr auto kSettlePause = std::chrono::milliseconds(1500);

using Failure = std::optional<std::string>;

// Holds references only, so the state, plan, io and receipt must outlive it; run_outbound_journey
// keeps the plan and receipt on its own stack around the run.
struct OutboundJourney {
    EngineState& state;
    const LabOutboundConfig& plan;
    const JourneyIo& io;
    LabOutboundReceipt& receipt;

    void print(std::string line) const { io.write_line(line + "\n"); }

    // Runs the steps in order and returns the first failure text; whatever the receipt holds by
    // then is still written by the caller.
    Failure run() {
        if (auto failed = lab_configure_and_register(state, plan.provision_path)) return failed;
        print(fmt::format("lab-outbound: registered, dialing {}", plan.target));

        // Copied out under the lock, so that the stamp thread and the audio start can use the
        // engine after the guard is gone.
        engine::SharedEngine core;
        {
            auto guard = lock_engine(state);
            if (!guard) return guard.error();
            core = (**guard)->core();
        }
        notify_audio_backend_dial(state);

        // The time stamp of the moment the user agent first reports a current call,
        // taken beside the dial, which holds the engine mutex until the final answer.
        std::packaged_task<std::string()> stamp_task([core] { return wait_call_id_utc(core, sleep_for); });
        // The future has to be taken before the task is moved into the thread.
        auto stamp = stamp_task.get_future();
        try {
            std::thread(std::move(stamp_task)).detach();
        } catch (const std::system_error&) {
            // The stamp is then the moment the dial returned (a broken promise below).
        }

        {
            // The guard's scope ends before stamp.get() below, which waits for the stamp thread.
            // After a failed dial the function returns without that wait, as the future of a
            // packaged_task does not block when destroyed.
            auto guard = lock_engine(state);
            if (!guard) return guard.error();
            auto& softphone = ***guard;
            auto dialled = softphone.run(engine::dial_unless_logout(softphone.core(), plan.target));
            if (!dialled) return dialled.error().text();
            receipt.call_id = *dialled;
        }
        try {
            receipt.dial_utc = stamp.get();
        } catch (...) {
            receipt.dial_utc = utc_now_text();
        }

        // A failed audio start is only printed; the call goes on, and the receipt carries no mark
        // of it beyond missing audio values.
        if (auto failed = audio::start_call_audio_once(state, core, receipt.call_id)) {
            print(fmt::format("lab-outbound: the local audio could not start: {}", *failed));
        }
        receipt.ringback = state.audio ? state.audio->ringback_evidence(receipt.call_id) : std::nullopt;
        if (receipt.ringback) print(fmt::format("lab-outbound: the ringback heard {}", *receipt.ringback));
        print(fmt::format("lab-outbound: call {} dialed at {}", receipt.call_id, receipt.dial_utc));

        if (auto failed = answer_wait()) return failed;
        // This is the moment the polling saw the answer, so it can trail the real one by a poll
        // pause or a little more.
        receipt.answer_utc = utc_now_text();
        receipt.answered = true;
        print(fmt::format("lab-outbound: answered at {}", *receipt.answer_utc));

        io.sleep(kSettlePause);
        if (auto failed = sample()) return failed;
        // The receipt is written once here and again after the run, so a process ended during the
        // talk time leaves a file with answered true and overall false. A failed write is ignored
        // at this point; the last write reports its own.
        print(fmt::format("lab-outbound: milestones {}", json_pair_text(receipt.media, receipt.capture)));
        (void)write_text_file(plan.receipt_path, serialize_outbound_receipt(receipt));
        io.sleep(std::chrono::milliseconds(plan.talk_ms));
        // The second sample overwrites the first, so the final receipt shows the figures from the
        // end of the talk time.
        if (auto failed = sample()) return failed;

        // The result of the hang-up is dropped, so it can't turn a finished journey into a failed
        // one.
        auto guard = lock_engine(state);
        if (!guard) return guard.error();
        (void)(**guard)->run(engine::engine_hangup((**guard)->core(), receipt.call_id));
        return std::nullopt;
    }

    // Polls the call snapshot until the dialled call is active or held. The deadline follows
    // runtime::current_clock() while the pauses go through io.sleep, so a test that replaces the
    // sleep must also let that clock advance, or the timeout is not reached.
    Failure answer_wait() {
        const auto deadline =
            runtime::deadline_after(runtime::current_clock().now(), std::chrono::milliseconds(plan.ring_timeout_ms));
        for (;;) {
            if (runtime::current_clock().now() >= deadline) {
                return std::string("the far end did not answer within the timeout");
            }
            io.sleep(kAnswerPollPause);
            std::string calls;
            {
                // Locked for the snapshot alone, so the engine is free during parsing and the next
                // pause.
                auto guard = lock_engine(state);
                if (!guard) return guard.error();
                calls = engine::serialize_call_snapshot(*(**guard)->core());
            }
            auto list = json_parse_array(calls);
            // An unreadable snapshot costs one round; the deadline still ends the loop.
            if (!list) continue;
            for (const auto& element : *list) {
                if (!element.is_object()) continue;
                auto id = element.find("callId");
                if (id == element.end() || !id->is_string() || *id != receipt.call_id) continue;
                auto word = element.find("state");
                // held counts as answered too. In another state the call is left for the next
                // round, just as when it is absent from the list.
                if (word != element.end() && (*word == "active" || *word == "held")) return std::nullopt;
                break;
            }
        }
    }

    Failure sample() {
        {
            auto guard = lock_engine(state);
            if (!guard) return guard.error();
            if (auto value = json::parse(media_stats_text(*(**guard)->core(), receipt.call_id))) {
                receipt.media = std::move(*value);
            }
        }
        // Read after the engine lock has been released; without a backend or a timing for this
        // call, capture becomes empty.
        auto timing = state.audio ? state.audio->call_audio_timing(receipt.call_id) : std::nullopt;
        receipt.capture = timing ? std::optional<nlohmann::json>(audio_stats_json_value(*timing)) : std::nullopt;
        return std::nullopt;
    }
};

}  // namespace

// Failures up to the parsed plan return without a receipt, because the receipt's path comes from
// the plan.
std::optional<std::string> run_outbound_journey(Host& host, const std::string& plan_path, const JourneyIo& io) {
    auto& state = required(host.engine, "EngineState");
    auto plan_text = read_utf8_file(plan_path);
    if (!plan_text) return "read outbound config: " + plan_text.error();
    auto plan = read_outbound_plan(*plan_text);
    if (!plan) return plan.error();

    LabOutboundReceipt receipt;
    receipt.target = plan->target;
    OutboundJourney journey{state, *plan, io, receipt};
    auto failure = journey.run();
    receipt.overall = !failure;
    receipt.error = failure;
    if (auto written = write_text_file(plan->receipt_path, serialize_outbound_receipt(receipt)); !written) {
        // A failed write takes the place of the journey's own failure, if there was one.
        return written.error();
    }
    io.write_line(fmt::format("lab-outbound: wrote {}\n", plan->receipt_path));
    return failure;
}

void outbound_journey_thread(std::shared_ptr<Host> host, std::string plan_path) {
    // The shared_ptr parameter keeps the Host alive for the whole run on this detached thread.
    auto failure = run_outbound_journey(*host, plan_path);
    if (failure) write_stderr(fmt::format("lab-outbound: failed: {}\n", *failure));
    end_lab_process(failure ? 1 : 0);
}

}  // namespace vyn::desktop::lab
