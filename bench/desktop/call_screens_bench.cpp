// The call screens in the real window, signed in to the fake service and registered at
// kamailio. Ring to card: sipp's INVITE leaving sipp (its message log) to the incoming card
// drawn in the main window (the page's wall clock at the frame after the card appeared) and
// in the toast window (the window grown to the card's height, which its page asks for once
// it has laid the card out), over 20 calls that ring 1.5 s and cancel. CPU: what the host
// and every process under it (the web and network processes) spend, idle on the keypad for
// 10 s and during a 30 s call to baresip with the in-call screen and its voice strip shown;
// a second run does the idle and call phases with reduced motion (the desktop's animations
// off, which the page reads as prefers-reduced-motion).
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <regex>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/baresip.hpp"
#include "tests/support/build_tree.hpp"
#include "tests/support/desktop_session.hpp"
#include "tests/support/kamailio.hpp"
#include "tests/support/page_account/page_account.hpp"
#include "tests/support/page_account/signed_in_page.hpp"
#include "tests/support/peer_process.hpp"
#include "tests/support/pulse_server.hpp"
#include "tests/support/sipp.hpp"

namespace {

using namespace vyn;
using namespace std::chrono_literals;

constexpr int kCalls = 20;

// Prints each card's first frame; after the 20th card has gone, 10 s idle on the keypad,
// then a 30 s call to baresip.
constexpr const char* kSteps = R"JS(
  const print = (text) => host.invoke("shell:test|print", { text });
  const q = (id) => document.querySelector(`[data-testid="${id}"]`);
  const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
  const until = async (probe, ms) => {
    const end = Date.now() + ms;
    while (!probe()) {
      if (Date.now() > end) throw new Error("gave up");
      await sleep(50);
    }
  };
  let shown = false;
  let gone = 0;
  new MutationObserver(() => {
    const card = q("softphone-incoming");
    if (card && !shown) {
      shown = true;
      requestAnimationFrame(() => print(`card at ${Date.now()}`));
    } else if (!card && shown) {
      shown = false;
      gone += 1;
    }
  }).observe(document.documentElement, { childList: true, subtree: true });
  (async () => {
    await until(() => q("softphone-connection")?.getAttribute("data-conn") === "registered", 150000);
    await print("registered");
    await until(() => gone >= CALLS, 600000);
    await sleep(2000);
    await print("idle from");
    await sleep(10000);
    await print("idle to");
    const input = q("softphone-number");
    input.value = "2001";
    input.dispatchEvent(new Event("input", { bubbles: true }));
    await until(() => q("softphone-call") && !q("softphone-call").disabled, 10000);
    q("softphone-call").click();
    await until(() => q("softphone-timer") && q("softphone-voices"), 30000);
    await print("call from");
    await sleep(30000);
    await print("call to");
    q("softphone-hangup").click();
  })().catch((e) => print(`failed ${e}`));
)JS";

// Milliseconds since the epoch.
using WallMs = double;

// The page's n-th (1-based) "card at <ms>".
std::optional<WallMs> card_at(const std::string& log, int n) {
    std::size_t at = 0;
    for (int i = 0; i < n; ++i) {
        at = log.find("test-print: card at ", at);
        if (at == std::string::npos) return std::nullopt;
        at += 1;
    }
    return std::stod(log.substr(at - 1 + std::string_view("test-print: card at ").size()));
}

// CPU seconds (user + system) of `root` and every process under it.
double cpu_seconds_under(pid_t root) {
    std::vector<std::pair<pid_t, pid_t>> parents;
    std::vector<std::pair<pid_t, double>> cpu;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        std::string state;
        long ppid = 0;
        unsigned long skip = 0, utime = 0, stime = 0;
        rest >> state >> ppid;
        for (int i = 0; i < 9; ++i) rest >> skip;
        rest >> utime >> stime;
        const auto pid = static_cast<pid_t>(std::stol(name));
        parents.emplace_back(pid, static_cast<pid_t>(ppid));
        cpu.emplace_back(pid, static_cast<double>(utime + stime) / tick);
    }
    std::vector<pid_t> under{root};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, ppid] : parents) {
            if (std::ranges::find(under, ppid) != under.end() && std::ranges::find(under, pid) == under.end()) {
                under.push_back(pid);
                grew = true;
            }
        }
    }
    double total = 0;
    for (const auto& [pid, seconds] : cpu)
        if (std::ranges::find(under, pid) != under.end()) total += seconds;
    return total;
}

WallMs wall_now_ms() {
    using namespace std::chrono;
    return static_cast<WallMs>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// The app's visible windows by X id.
std::vector<std::string> visible_windows(const test::DesktopSession& session) {
    std::vector<std::string> found;
    auto ids = session.run_tool({"timeout", "-s", "KILL", "10", "xdotool", "search", "--onlyvisible", "--name", "^VYN Softphone$"});
    if (!ids) return found;
    std::istringstream lines(*ids);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) found.push_back(line);
    return found;
}

// The toast window's height while it is shown, else 0.
int shown_height(const test::DesktopSession& session, const std::string& id) {
    auto info = session.run_tool({"timeout", "-s", "KILL", "10", "xwininfo", "-id", id});
    std::smatch m;
    if (!info || info->find("IsViewable") == std::string::npos) return 0;
    return std::regex_search(*info, m, std::regex(R"(Height: (\d+))")) ? std::stoi(m[1]) : 0;
}

double percentile(std::vector<double> values, double p) {
    std::ranges::sort(values);
    return values[static_cast<std::size_t>(std::lround(p * static_cast<double>(values.size() - 1)))];
}

void BM_CallScreensRingToCardAndCpu(benchmark::State& state) {
    const int calls = static_cast<int>(state.range(0));
    const bool reduced_motion = state.range(1) != 0;
    auto session = test::DesktopSession::start();
    if (!session) return state.SkipWithError(session.error().c_str());
    if (reduced_motion) {
        const auto env = session->env();
        const auto config = std::ranges::find(env, std::string("XDG_CONFIG_HOME"), &std::pair<std::string, std::string>::first);
        if (config == env.end()) return state.SkipWithError("the session has no XDG_CONFIG_HOME");
        std::filesystem::create_directories(std::filesystem::path(config->second) / "gtk-3.0");
        std::ofstream(std::filesystem::path(config->second) / "gtk-3.0" / "settings.ini") << "[Settings]\ngtk-enable-animations=0\n";
    }
    auto kamailio = test::Kamailio::start(
        {.users = {{"alice", "alice-secret"}, {"2001", "2001-secret"}}, .tls = false, .proxy = true});
    if (!kamailio) return state.SkipWithError(kamailio.error().c_str());
    auto pulse = test::PulseServer::start(
        {"load-module module-null-sink sink_name=spk rate=48000", "set-default-sink spk", "set-default-source spk.monitor"});
    if (!pulse) return state.SkipWithError(pulse.error().c_str());
    auto far_end = test::Baresip::start(
        {.user = "2001", .registrar = fmt::format("127.0.0.1:{}", kamailio->sip_port()), .password = "2001-secret"});
    if (!far_end) return state.SkipWithError(far_end.error().c_str());
    auto service = test::start_signed_in_service(*kamailio);
    if (!service) return state.SkipWithError(service.error().c_str());
    std::string steps = kSteps;
    steps.replace(steps.find("CALLS"), 5, std::to_string(calls > 0 ? calls + 1 : 0));
    std::ofstream(session->root() / "script.js") << test::signed_in_page_script(steps, service->record);

    auto env = session->env();
    env.emplace_back("VYN_TEST_SCRIPT", (session->root() / "script.js").string());
    env.emplace_back("LANGUAGE", "en");
    env.emplace_back("SOFTPHONE_AUDIO_HOST", "pulse");
    env.emplace_back("PULSE_SERVER", pulse->server());
    auto host = test::PeerProcess::spawn({.name = "vyn-softphone",
                                          .argv = {test::build_tree_file(VYN_SOFTPHONE_BINARY).string()},
                                          .work_dir = session->root(),
                                          .log_file = session->root() / "host.log",
                                          .env = std::move(env)});
    if (!host) return state.SkipWithError(host.error().c_str());
    if (auto up = host->wait_for_log("test-print: registered", 240s); !up) return state.SkipWithError(up.error().c_str());

    std::vector<double> ring_to_card;
    std::vector<double> ring_to_toast;
    std::string main_window;
    std::string toast_window;
    for (auto _ : state) {
        // Call 0 warms up: the host makes the toast window, and its page loads, on the first
        // ring, which takes longer than the 1.5 s the call rings.
        for (int n = 0; calls > 0 && n <= calls; ++n) {
            if (main_window.empty()) {
                const auto shown = visible_windows(*session);
                if (shown.size() != 1) return state.SkipWithError("not one main window");
                main_window = shown.front();
            }
            auto caller = test::Sipp::start(test::sam_rings(*kamailio, "alice", 1500ms, 60s));
            if (!caller) return state.SkipWithError(caller.error().c_str());
            // The toast window is opened at the host's 192 px and grows to the card.
            WallMs toast_at = NAN;
            for (const auto until = std::chrono::steady_clock::now() + 3s; std::isnan(toast_at) && std::chrono::steady_clock::now() < until;) {
                if (toast_window.empty()) {
                    for (const auto& id : visible_windows(*session))
                        if (id != main_window) toast_window = id;
                }
                if (!toast_window.empty() && shown_height(*session, toast_window) > 192) toast_at = wall_now_ms();
            }
            auto result = caller->wait();
            if (!result || !result->ok())
                return state.SkipWithError(result ? result->summary().c_str() : result.error().c_str());
            const auto drawn = host->wait_until([&] { return card_at(host->log(), n + 1).has_value(); }, 30s, "card");
            if (!drawn) return state.SkipWithError(drawn.error().c_str());
            const double invite = test::sipp_sent_at_ms(result->messages, "INVITE").value_or(NAN);
            const double card = card_at(host->log(), n + 1).value_or(NAN);
            if (std::isnan(invite + card)) return state.SkipWithError("a time stamp is missing");
            if (n > 0) {
                ring_to_card.push_back(card - invite);
                if (std::isnan(toast_at)) return state.SkipWithError("no card in the toast window");
                ring_to_toast.push_back(toast_at - invite);
            }
            // The missed call settles before the next one rings.
            std::this_thread::sleep_for(2500ms);
        }
        state.SetIterationTime(ring_to_card.empty() ? 0.001 : percentile(ring_to_card, 0.5) / 1000.0);
    }
    const auto cpu_between = [&](std::string_view from, std::string_view to, std::chrono::seconds limit) -> double {
        if (!host->wait_for_log(fmt::format("test-print: {}", from), limit)) return NAN;
        const double start = cpu_seconds_under(host->pid());
        const auto began = std::chrono::steady_clock::now();
        if (!host->wait_for_log(fmt::format("test-print: {}", to), limit)) return NAN;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        return 100.0 * (cpu_seconds_under(host->pid()) - start) / wall;
    };
    const double idle = cpu_between("idle from", "idle to", 60s);
    const double call = cpu_between("call from", "call to", 120s);
    if (!ring_to_card.empty()) {
        fmt::print(stderr, "INVITE sent -> card drawn in the main window (ms): {}\n", fmt::join(ring_to_card, " "));
        fmt::print(stderr, "INVITE sent -> toast window grown to its card (ms): {}\n", fmt::join(ring_to_toast, " "));
        state.counters["ring_to_card_median_ms"] = percentile(ring_to_card, 0.5);
        state.counters["ring_to_card_worst_ms"] = percentile(ring_to_card, 1.0);
        state.counters["ring_to_toast_median_ms"] = percentile(ring_to_toast, 0.5);
        state.counters["ring_to_toast_worst_ms"] = percentile(ring_to_toast, 1.0);
    }
    fmt::print(stderr, "CPU of the host and its web processes (% of one core){}: idle {:.1f}, in a call {:.1f}\n",
               reduced_motion ? ", reduced motion" : "", idle, call);
    state.counters["cpu_idle_pct"] = idle;
    state.counters["cpu_call_pct"] = call;
    host->stop();
}
// {calls, reduced motion}: the ring run with animations, then idle and call without them.
BENCHMARK(BM_CallScreensRingToCardAndCpu)
    ->ArgNames({"calls", "reduced_motion"})
    ->Args({kCalls, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

}  // namespace
