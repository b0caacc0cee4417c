// CPU of the desktop's inbound cycle (desktop/app/inbound_bridge): a poll with a 60 ms
// budget, the call list, a 60 ms pause. The poll is the host's (`poll_inbound`: the
// calling thread waits and polls) or, for comparison, the awaitable run on the engine's
// runtime through `run` (how the host polled before). The engine's user agent
// sits on a UDP socket toward a port nobody serves, so every poll waits out its budget,
// as it does through a call; with a call, one established dialog with its answer and a
// media session (not started) make the housekeeping and the call list do a call's work.
//
// Per cycle it reports the process's CPU (all threads: the polling thread and the engine's
// workers) and the context switches of all its threads, from the kernel's counts.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "core/engine/call_table_ops.hpp"
#include "core/engine/inbound_poll.hpp"
#include "core/engine/softphone_engine.hpp"
#include "core/media/media_session.hpp"
#include "core/sip/transport_connect.hpp"
#include "core/sip/ua/client.hpp"

namespace vyn::engine {
namespace {

using namespace std::chrono_literals;

constexpr auto kPollBudget = 60ms;
constexpr auto kPause = 60ms;

constexpr const char* kAnswer =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=audio 40000 RTP/AVP 0 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\n"
    "a=fmtp:101 0-16\r\na=ptime:20\r\na=sendrecv\r\n";

double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Switches {
    long voluntary = 0;
    long involuntary = 0;
};

Switches process_switches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return {usage.ru_nvcsw, usage.ru_nivcsw};
}

// Run time and voluntary switches of each thread, summed by role: the engine's workers
// ("softphone-rt-*"), the media thread and the rest (the polling thread).
struct ThreadTotals {
    double run_us = 0;
    long voluntary = 0;
};

std::map<std::string, ThreadTotals> per_role() {
    std::map<std::string, ThreadTotals> roles;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name;
        std::ifstream(task.path() / "comm") >> name;
        const std::string role = name.starts_with("softphone-rt")      ? "rt"
                                 : name.starts_with("softphone-media") ? "media"
                                                                        : "main";
        double run_ns = 0;
        std::ifstream(task.path() / "schedstat") >> run_ns;
        long voluntary = 0;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("voluntary_ctxt_switches:")) voluntary = std::stol(line.substr(24));
        }
        roles[role].run_us += run_ns / 1e3;
        roles[role].voluntary += voluntary;
    }
    return roles;
}

void install_client(SoftphoneEngine& engine, bool with_call) {
    account::AccountConfig account;
    account.username = "alice";
    account.realm = "pbx.example";
    account.registrar = {"127.0.0.1", 9, account::TransportKind::udp, "sip:pbx.example", {}, {}};
    auto transport =
        engine.run(sip::transport_connect(sip::TransportTarget{"127.0.0.1", 9, account::TransportKind::udp, std::nullopt}));
    if (!transport) throw std::runtime_error("no UDP transport");
    auto sink = std::make_shared<runtime::Channel<sip::ClientEvent>>();
    sink->close();
    auto client = sip::build_sip_client(engine.runtime().executor(), account, sink, std::move(*transport));
    engine.core()->ua.with([&](auto& slot) { slot = client; });
    if (!with_call) return;
    sip::Dialog dialog;
    dialog.call_id = "c1-wire";
    dialog.inbound = false;
    dialog.state = CallState::active;
    dialog.remote_uri = "sip:bob@127.0.0.1";
    dialog.remote_sdp = kAnswer;
    client->dialogs.with([&](auto& d) { d.insert_or_assign(sip::CallKey("c1"), std::move(dialog)); });
    engine.core()->media_sessions.with([&](auto& m) {
        m["c1"] = std::make_shared<media::MediaSession>(engine.media_runtime().executor(), 60);
    });
}

// One iteration is one cycle of the desktop's inbound thread.
void BM_InboundCycle(benchmark::State& state) {
    SoftphoneEngine engine(state.range(2));
    install_client(engine, state.range(0) != 0);
    // The first poll inserts the call into the table; the cycles measured are the steady ones.
    (void)engine.run(engine_poll_inbound(engine.core(), 0ns));

    const std::chrono::milliseconds budget{state.range(1)};
    const double cpu_start = process_cpu_seconds();
    const auto switches_start = process_switches();
    const auto roles_start = per_role();
    const bool on_caller = state.range(3) != 0;
    for (auto _ : state) {
        auto polled = on_caller ? engine.poll_inbound(budget) : engine.run(engine_poll_inbound(engine.core(), budget));
        if (!polled) state.SkipWithError(polled.error().text().c_str());
        benchmark::DoNotOptimize(serialize_call_snapshot(*engine.core()));
        std::this_thread::sleep_for(kPause);
    }
    const double cycles = static_cast<double>(state.iterations());
    const auto switches_end = process_switches();
    for (const auto& [role, end] : per_role()) {
        const auto start = roles_start.contains(role) ? roles_start.at(role) : ThreadTotals{};
        state.counters[role + "_us"] = (end.run_us - start.run_us) / cycles;
        state.counters[role + "_vcsw"] = static_cast<double>(end.voluntary - start.voluntary) / cycles;
    }
    state.counters["cpu_us_per_cycle"] = (process_cpu_seconds() - cpu_start) * 1e6 / cycles;
    state.counters["vcsw_per_cycle"] = static_cast<double>(switches_end.voluntary - switches_start.voluntary) / cycles;
    state.counters["ivcsw_per_cycle"] =
        static_cast<double>(switches_end.involuntary - switches_start.involuntary) / cycles;
}
// The host's budget, and a zero budget that leaves the wait out (what the rest costs);
// `caller:1` is the host's poll, `caller:0` the poll on the runtime.
BENCHMARK(BM_InboundCycle)
    ->ArgNames({"call", "budget_ms", "workers", "caller"})
    ->Args({0, kPollBudget.count(), 2, 1})
    ->Args({1, kPollBudget.count(), 2, 1})
    ->Args({0, kPollBudget.count(), 2, 0})
    ->Args({1, kPollBudget.count(), 2, 0})
    ->Args({1, 0, 2, 0})
    ->Args({1, kPollBudget.count(), 1, 0})
    ->Iterations(100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vyn::engine
