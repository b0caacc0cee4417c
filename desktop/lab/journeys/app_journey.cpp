// The answering side as a whole: register, take an incoming call, check RTP both
// ways, hold, resume, transfer blindly, hang up.

#include <fmt/format.h>

#include "core/engine/softphone_engine.hpp"
#include "core/json/reader.hpp"
#include "desktop/host_state/engine_state.hpp"
#include "desktop/audio/routines/call_audio_routines.hpp"
#include "desktop/lab/journeys/lab_journeys.hpp"
#include "desktop/lab/journeys/lab_plans.hpp"
#include "desktop/lab/journeys/lab_receipts.hpp"

namespace vyn::desktop::lab {
namespace {

constexpr std::string_view kFallbackReceiptName = "lab-journey-app-receipt.json";
constexpr std::string_view kRegisteredFlagName = "lab-journey-app-registered.flag";
constexpr auto kRingPollPause = std::chrono::milliseconds(200);
constexpr auto kInboundPollBudget = std::chrono::milliseconds(120);
constexpr auto kRtpSamplePause = std::chrono::milliseconds(400);

using Failure = std::optional<std::string>;

// One engine step under the mutex: the step's error text, or the poisoned-lock or
// missing-engine text.
template <class Step>
Failure locked(EngineState& state, Step step) {
    // The step runs inside this function, so the mutex is held for one step and is free again on
    // return; the pauses between steps leave the engine to other threads. The first check fails on
    // the lock itself, the second on a guard that holds no engine.
    auto guard = lock_engine(state);
    if (!guard) return guard.error();
    if (!**guard) return std::string("the engine is not running");
    return step(***guard);
}

// Engine operations yield different result types, hence the template; a successful value is
// dropped because the journey needs only the error text.
template <class T>
Failure run_step(engine::SoftphoneEngine& softphone, asio::awaitable<std::expected<T, engine::EngineError>> work) {
    auto done = softphone.run(std::move(work));
    if (!done) return done.error().text();
    return std::nullopt;
}

// Runs the steps in a fixed order and fills the receipt as they succeed, so a failed run still
// shows how far it got. A returned text stops the run at once. The references must outlive the
// object; run_app_journey keeps the plan and the receipt in its own frame. call_id stays empty
// until ring_wait finds a call, and the later steps address the call by it.
struct AppJourney {
    EngineState& state;
    const LabJourneyConfig& plan;
    const JourneyIo& io;
    LabReceipt& receipt;
    std::string call_id;

    void pause(std::chrono::milliseconds d) const { io.sleep(d); }

    Failure run() {
        auto provision = read_utf8_file(plan.provision_path);
        if (!provision) return provision.error();
        const auto provision_text = std::string(skip_byte_order_marks(*provision));
        // Configuration and registration share one hold of the mutex, so no other engine user gets
        // in between them.
        if (auto failed = locked(state, [&](engine::SoftphoneEngine& softphone) -> Failure {
                if (auto configured = engine::configure_from_json(*softphone.core(), provision_text); !configured) {
                    return configured.error();
                }
                return run_step(softphone, engine::engine_register(softphone.core()));
            })) {
            return failed;
        }
        // Written only after registration succeeded, so its presence tells an observer that the
        // wait has begun. Failing to write it does not stop the run.
        if (auto flag = file_beside(plan.receipt_path, kRegisteredFlagName)) (void)write_text_file(*flag, "1");
        io.write_line("lab-journey: registered, waiting for inbound ring\n");

        bool already_answered = false;
        if (auto failed = ring_wait(already_answered)) return failed;
        // ring_wait also returns nothing on a timeout, so the flag in the receipt is what tells a
        // found call from an expired wait.
        if (!receipt.incoming_ring_observed || call_id.empty()) return std::string("inbound ring not observed within timeout");

        pause(std::chrono::milliseconds(plan.toast_wait_ms));
        // A call listed as active or held has been answered already, so the answer step is
        // skipped; everything else applies to both cases.
        if (!already_answered) {
            if (auto failed = locked(state, [&](engine::SoftphoneEngine& softphone) {
                    return run_step(softphone, engine::engine_answer(softphone.core(), call_id));
                })) {
                return failed;
            }
        }
        receipt.answered = true;
        engine::SharedEngine core;
        // Only the shared handle is copied under the mutex; the audio start below runs after the
        // mutex is released, with its own share of the engine.
        if (auto failed = locked(state, [&](engine::SoftphoneEngine& softphone) -> Failure {
                core = softphone.core();
                return std::nullopt;
            })) {
            return failed;
        }
        if (auto audio = audio::start_call_audio_once(state, std::move(core), call_id)) {
            return audio_start_error_text(*audio);
        }

        if (auto failed = rtp_check()) return failed;

        if (auto failed = locked(state, [&](engine::SoftphoneEngine& softphone) {
                return run_step(softphone, engine::engine_hold(softphone.core(), call_id));
            })) {
            return failed;
        }
        pause(std::chrono::seconds(2));
        if (auto failed = locked(state, [&](engine::SoftphoneEngine& softphone) {
                return run_step(softphone, engine::engine_resume(softphone.core(), call_id));
            })) {
            return failed;
        }
        receipt.hold = LabCheck{true, "hold then resume"};
        pause(std::chrono::seconds(1));
        if (auto failed = locked(state, [&](engine::SoftphoneEngine& softphone) {
                return run_step(softphone, engine::engine_blind_transfer(softphone.core(), call_id, plan.transfer_target));
            })) {
            return failed;
        }
        pause(std::chrono::seconds(3));
        receipt.transfer = LabCheck{true, "blind transfer to " + plan.transfer_target};
        // The result of the hang-up itself is dropped; only a poisoned lock or a missing engine
        // can still fail the run here.
        return locked(state, [&](engine::SoftphoneEngine& softphone) -> Failure {
            (void)softphone.run(engine::engine_hangup(softphone.core(), call_id));
            return std::nullopt;
        });
    }

    // The deadline is tested only at the start of a pass, so the last pass may overrun it. With
    // ring_timeout_ms at 1000 and each poll using its full 120 ms, passes start near 0, 320, 640
    // and 960 ms and the wait ends near 1280 ms.
    Failure ring_wait(bool& already_answered) {
        const auto deadline =
            runtime::deadline_after(runtime::current_clock().now(), std::chrono::milliseconds(plan.ring_timeout_ms));
        while (runtime::current_clock().now() < deadline) {
            pause(kRingPollPause);
            std::string calls;
            if (auto failed = locked(state, [&](engine::SoftphoneEngine& softphone) -> Failure {
                    (void)softphone.poll_inbound(kInboundPollBudget);
                    calls = engine::serialize_call_snapshot(*softphone.core());
                    return std::nullopt;
                })) {
                return failed;
            }
            if (auto found = find_inbound_call(calls)) {
                call_id = found->call_id;
                already_answered = found->answered;
                receipt.incoming_ring_observed = true;
                return std::nullopt;
            }
            // Second source when the snapshot yields no usable inbound call: the first active id
            // is taken and treated as unanswered, so run will answer it.
            std::vector<std::string> active;
            if (auto failed = locked(state, [&](engine::SoftphoneEngine& softphone) -> Failure {
                    active = engine::collect_active_calls(*softphone.core());
                    return std::nullopt;
                })) {
                return failed;
            }
            if (!active.empty()) {
                call_id = active.front();
                already_answered = false;
                receipt.incoming_ring_observed = true;
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    // Both counters must reach the minimum in the same sample, and the check ends as soon as they
    // do, so talk_ms is an upper limit. With a minimum of 50, a sample of 60 sent and 49 received
    // goes on, while 80 and 70 pass. Each parsed sample overwrites the counters, so after a
    // timeout the receipt shows the latest ones. Too few packets is not a failure: the run goes on
    // to the hold step.
    Failure rtp_check() {
        const auto deadline =
            runtime::deadline_after(runtime::current_clock().now(), std::chrono::milliseconds(plan.talk_ms));
        while (runtime::current_clock().now() < deadline) {
            pause(kRtpSamplePause);
            std::string text;
            if (auto failed = locked(state, [&](engine::SoftphoneEngine& softphone) -> Failure {
                    text = media_stats_text(*softphone.core(), call_id);
                    return std::nullopt;
                })) {
                return failed;
            }
            auto value = json::parse(text);
            if (!value) continue;
            receipt.rtp.caller_packets_sent = counter_member(*value, "packets_sent");
            receipt.rtp.caller_packets_received = counter_member(*value, "packets_received");
            if (receipt.rtp.caller_packets_sent >= plan.min_packets_each_way &&
                receipt.rtp.caller_packets_received >= plan.min_packets_each_way) {
                receipt.rtp.pass = true;
                return std::nullopt;
            }
        }
        return std::nullopt;
    }
};

}  // namespace

std::optional<std::string> run_app_journey(Host& host, const std::string& plan_path, const JourneyIo& io) {
    auto& state = required(host.engine, "EngineState");
    auto plan_text = read_utf8_file(plan_path);
    if (!plan_text) {
        // Without the plan the receipt path is unknown, so the error goes into a receipt with a
        // fixed name beside the plan file.
        if (auto fallback = file_beside(plan_path, kFallbackReceiptName)) {
            LabReceipt unread;
            unread.error = "read journey config: " + plan_text.error();
            (void)write_text_file(*fallback, serialize_lab_receipt(unread));
        }
        return plan_text.error();
    }
    auto plan = read_journey_plan(*plan_text);
    if (!plan) return plan.error();

    LabReceipt receipt;
    receipt.provision_path = plan->provision_path;
    receipt.toast_wait_ms = plan->toast_wait_ms;
    // main has set SOFTPHONE_UDP_ACCEPT_LAB before any thread started (a setenv here
    // would race with every thread that reads the environment).

    AppJourney journey{state, *plan, io, receipt, {}};
    auto failure = journey.run();
    receipt.error = failure;
    // The verdict comes from the recorded checks and not from the failure text: a run with too few
    // RTP packets can return no failure and still have overall false.
    receipt.overall = receipt.incoming_ring_observed && receipt.answered && receipt.rtp.pass && receipt.hold.pass &&
                      receipt.transfer.pass;
    // Written after failed runs as well. If the write fails, its error is returned in place of the
    // journey's own failure.
    if (auto written = write_text_file(plan->receipt_path, serialize_lab_receipt(receipt)); !written) {
        return written.error();
    }
    io.write_line(fmt::format("lab-journey: wrote {}\n", plan->receipt_path));
    return failure;
}

// The shared pointer held by value keeps the host alive for the whole run.
void app_journey_thread(std::shared_ptr<Host> host, std::string plan_path) {
    auto failure = run_app_journey(*host, plan_path);
    if (failure) write_stderr(fmt::format("lab-journey: failed: {}\n", *failure));
    end_lab_process(failure ? 1 : 0);
}

}  // namespace vyn::desktop::lab
