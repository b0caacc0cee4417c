// What the command layer adds to a page call: dispatch to reply on each lane, the name
// lookup's allocations, and a call-control poll while a dial rings.

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/engine/softphone_engine.hpp"
#include "core/media/local_address.hpp"
#include "counting_allocator.hpp"
#include "desktop/host_state/engine_state.hpp"
#include "desktop/host_state/inbound_state.hpp"
#include "desktop/update/update_state.hpp"
#include "desktop/audio/fake/fake_call_audio_backend.hpp"
#include "desktop/commands/command_host.hpp"
#include "desktop/commands/command_table.hpp"
#include "desktop/commands/invoke_handler.hpp"
#include "desktop/commands/production_wiring.hpp"
#include "core/sip/ua/digest.hpp"
#include "tests/support/kamailio.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/sipp.hpp"
#include "tests/support/source_tree.hpp"

namespace vyn::desktop::commands {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// A command host with a fake audio backend and its own engine, driven through invoke_handler. The
// member initializer creates the app before the constructor body fills in its parts, and the
// destructor shuts the commands down while the app still exists.
struct BenchHost {
    BenchHost() {
        app->engine = std::make_shared<EngineState>(std::make_shared<audio::FakeCallAudioBackend>(),
                                                    std::make_unique<engine::SoftphoneEngine>(2));
        app->inbound = std::make_shared<InboundState>();
        app->update = std::make_shared<desktop::update::UpdateState>();
        app->commands = std::make_shared<CommandHost>(production_wiring());
    }
    ~BenchHost() { app->commands->shutdown(); }

    // Invokes and waits for the reply on this thread.
    Reply call(std::string name, Json args = Json::object()) {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Reply> reply;
        // The responder refers to locals of this call, which stay alive because the function does
        // not return before the reply is in. Notifying under the lock keeps the waiter from
        // returning, and destroying the condition variable, in the middle of the notification.
        Responder responder([&](Reply r) {
            std::lock_guard lock(mutex);
            reply = std::move(r);
            done.notify_one();
        });
        invoke_handler(Invocation{std::move(name), std::move(args), responder, app, "main"});
        // Locked only after the dispatch, so a reply given on this very thread can take the mutex.
        // The predicate covers a reply that came before the wait.
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return reply.has_value(); });
        return std::move(*reply);
    }

    std::shared_ptr<Host> app = std::make_shared<Host>("0.2.57");
};

// Looks up each name of the table and one unknown name, so the miss path is counted too. The
// counter is the sum over all iterations: one allocation in each of 1000 iterations would show as
// 1000.
void BM_LookupAllocations(benchmark::State& state) {
    const auto& table = command_table();
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        bench::AllocationCount count;
        for (const auto& row : table) benchmark::DoNotOptimize(find_command(row.name));
        benchmark::DoNotOptimize(find_command("softphone_unknown_name"));
        allocations += count.allocations();
    }
    state.counters["allocations"] = static_cast<double>(allocations);
}
BENCHMARK(BM_LookupAllocations);

void BM_DispatchMainSync(benchmark::State& state) {
    BenchHost host;
    for (auto _ : state) benchmark::DoNotOptimize(host.call("secure_session_available"));
}
// Real time, because a caller that sleeps until its reply uses no CPU time of its own while it
// waits.
BENCHMARK(BM_DispatchMainSync)->UseRealTime();

void BM_DispatchSerialCallControlTenCalls(benchmark::State& state) {
    BenchHost host;
    // Ten distinct ids, c0 to c9, are noted before the timing starts, so the loop measures only
    // the poll.
    for (int i = 0; i < 10; ++i) host.call("softphone_note_inbound", Json{{"callId", fmt::format("c{}", i)}, {"remote", "sip:a@b"}});
    for (auto _ : state) benchmark::DoNotOptimize(host.call("softphone_call_control"));
}
BENCHMARK(BM_DispatchSerialCallControlTenCalls)->UseRealTime();

void BM_DispatchAsyncRegistrationStatus(benchmark::State& state) {
    BenchHost host;
    for (auto _ : state) benchmark::DoNotOptimize(host.call("softphone_registration_status"));
}
BENCHMARK(BM_DispatchAsyncRegistrationStatus)->UseRealTime();

// A call-control poll sent halfway through a 4 s ring, beside the same poll on the
// idle engine, and how late a 100 ms timer of the dispatching thread runs meanwhile.
// The dial needs a registered account: kamailio is registrar and proxy, sipp is the
// far end registered there as "bench".
void BM_CallControlWhileADialRings(benchmark::State& state) {
    // Used only to place the poll: half of it, 2000 ms, after the dial thread starts. It has to
    // follow the scenario if that pause changes.
    constexpr auto kRing = std::chrono::milliseconds(4000);  // the scenario's pause
    media::PinnedAddressProber prober{asio::ip::make_address("127.0.0.1")};
    // Declared after the prober it refers to, so it is destroyed first.
    media::ScopedAddressProber pinned{prober};
    for (auto _ : state) {
        BenchHost host;
        auto kamailio = vyn::test::Kamailio::start(
            {.users = {{"alice", "alice-secret"}, {"bench", "bench-secret"}}, .tls = false, .proxy = true});
        if (!kamailio) {
            state.SkipWithError(kamailio.error().c_str());
            return;
        }
        const std::string proxy = "127.0.0.1:" + std::to_string(kamailio->sip_port());
        // One port serves both sipp runs: the first registers it as the contact of "bench", the
        // second listens on it for the call.
        const auto port = vyn::test::free_port();
        if (!port) {
            state.SkipWithError(port.error().c_str());
            return;
        }
        auto registered = vyn::test::run_sipp(vyn::test::SippRun{
            .scenario_file = vyn::test::source_file("tests/harness/register.xml"),
            .target = proxy,
            .local_port = *port,
            .keys = {{"user", "bench"}, {"contact", fmt::format("sip:bench@127.0.0.1:{}", *port)}},
            .extra_args = {"-au", "bench", "-ap", "bench-secret"},
        });
        // Two failures end here: sipp did not run, which leaves an error text, or it ran and its
        // scenario failed, which leaves a summary.
        if (!registered || !registered->ok()) {
            state.SkipWithError(registered ? registered->summary().c_str() : registered.error().c_str());
            return;
        }
        auto sipp = vyn::test::Sipp::start(vyn::test::SippRun{
            .scenario_file = vyn::test::source_file("bench/commands/uas_rings_then_answers.xml"),
            .timeout = std::chrono::seconds(30),
            .local_port = *port,
            .keys = {{"user", "bench"}, {"proxy_port", std::to_string(kamailio->sip_port())}},
            .extra_args = {"-rtp_echo"},
        });
        if (!sipp) {
            state.SkipWithError(sipp.error().c_str());
            return;
        }
        // The ha1 is the MD5 of user, realm and password joined by colons, so its realm part must
        // equal the "realm" field. Doubled braces are fmt's escape for single ones.
        const std::string provisioning = fmt::format(
            R"({{"username":"alice","displayName":"Alice","realm":"127.0.0.1","ha1":"{}","registrarHost":"127.0.0.1",)"
            R"("registrarPort":{},"transport":"udp","registrarUri":"sip:127.0.0.1","expiresSecs":600,"codecs":["pcmu"],)"
            R"("mediaSecurity":"none","mediaSecurityReason":"r","turnRelayAvailable":false}})",
            sip::md5_hex("alice:127.0.0.1:alice-secret"), kamailio->sip_port());
        (void)host.call("softphone_configure", Json{{"provisionJson", provisioning}});
        if (auto reg = host.call("softphone_register"); !reg) {
            state.SkipWithError(reg.error().c_str());
            return;
        }
        // A single sample, taken once the account is registered and before the dial starts, so it
        // differs from the later poll only by the dial.
        auto idle_started = Clock::now();
        (void)host.call("softphone_call_control");
        const double idle_us = std::chrono::duration<double, std::micro>(Clock::now() - idle_started).count();

        // The call blocks until the dial's reply, so it needs a thread of its own.
        std::thread dial([&] { (void)host.call("softphone_dial", Json{{"target", "bench"}}); });
        std::this_thread::sleep_for(kRing / 2);
        // The poll is sent from a thread standing for the main loop, which keeps a 100 ms
        // timer: the dispatcher returns at once, the reply comes when the dial ends.
        std::mutex mutex;
        std::condition_variable done;
        bool replied = false;
        const auto sent = Clock::now();
        Clock::time_point replied_at;
        Responder responder([&](Reply) {
            std::lock_guard lock(mutex);
            replied = true;
            // Taken in the responder, so the time the loop below needs to wake up is not counted.
            // The mutex that guards the flag also makes this value visible to the loop's thread.
            replied_at = Clock::now();
            done.notify_one();
        });
        invoke_handler(Invocation{"softphone_call_control", Json::object(), responder, host.app, "main"});
        double worst_late_ms = 0;
        auto next_tick = Clock::now() + std::chrono::milliseconds(100);
        for (;;) {
            std::unique_lock lock(mutex);
            // True means the reply is in and ends the loop; false means the tick is due.
            if (done.wait_until(lock, next_tick, [&] { return replied; })) break;
            lock.unlock();
            // A tick due at 100 ms that wakes at 103 ms is 3 ms late. The next one is set from the
            // due time, not from the wake-up, so a delay does not shift the later ticks.
            worst_late_ms = std::max(worst_late_ms, std::chrono::duration<double, std::milli>(Clock::now() - next_tick).count());
            next_tick += std::chrono::milliseconds(100);
        }
        dial.join();
        // A poll held back until the dial ends shows roughly the other half of the ring, about
        // 2000 ms; one that is not held back stays near the idle figure, which is in microseconds.
        state.counters["poll_while_ringing_ms"] = std::chrono::duration<double, std::milli>(replied_at - sent).count();
        state.counters["poll_idle_us"] = idle_us;
        state.counters["timer_worst_late_ms"] = worst_late_ms;
        (void)host.call("softphone_logout");
        (void)sipp->wait();
    }
}
// One iteration already lasts longer than the ring, and the counters are assigned, not summed, so
// further iterations would keep only the last values.
BENCHMARK(BM_CallControlWhileADialRings)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vyn::desktop::commands
