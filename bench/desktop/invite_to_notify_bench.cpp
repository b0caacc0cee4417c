// A ringing call to its notification in the real host: sipp calls alice through kamailio,
// the host's page has registered her, and the private session bus carries the host's
// notification calls. Timed from the INVITE leaving sipp (sipp's message log) to the
// notification call on the bus (dbus-monitor's time stamps), once against dunst and once
// against a server that takes every call and never answers. The call is cancelled 300 ms
// after it rings; the missed-call event on the page shows when the inbound cycle was free
// again, so a silent server must not hold it past its one 2 s time-out.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <expected>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/build_tree.hpp"
#include "tests/support/dbus/notification_server.hpp"
#include "tests/support/desktop_session.hpp"
#include "tests/support/page_account/page_account.hpp"
#include "tests/support/peer_process.hpp"
#include "tests/support/sipp.hpp"

namespace {

using namespace vyn;
using namespace std::chrono_literals;

// Page events with the page's wall clock (ms since the epoch).
constexpr const char* kListeners = R"JS(
  host.listen("softphone://incoming-call", () => print(`incoming-call at ${Date.now()}`));
  host.listen("softphone://missed-call", () => print(`missed-call at ${Date.now()}`));
)JS";

// Milliseconds since the epoch.
using WallMs = double;

// dbus-monitor's "method call time=<s.us> ... member=<member>" lines: the first at or after
// `after`.
std::optional<WallMs> bus_call_at(const std::string& monitor, std::string_view member, WallMs after) {
    std::istringstream in(monitor);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with("method call time=") || !line.ends_with(fmt::format("member={}", member))) continue;
        const WallMs at = std::stod(line.substr(std::string_view("method call time=").size())) * 1000.0;
        if (at >= after) return at;
    }
    return std::nullopt;
}

// The page's "<event> at <ms>" line number `n` (from 1).
std::optional<WallMs> page_event_at(const std::string& log, std::string_view event, int n) {
    const std::string needle = fmt::format("test-print: {} at ", event);
    std::size_t at = 0;
    for (int i = 0; i < n; ++i) {
        at = log.find(needle, i == 0 ? 0 : at + 1);
        if (at == std::string::npos) return std::nullopt;
    }
    return std::stod(log.substr(at + needle.size()));
}

int count_of(const std::string& text, std::string_view needle) {
    int n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::ranges::sort(values);
    const auto mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

std::string joined(const std::vector<double>& values) {
    std::string out;
    for (const double v : values) out += fmt::format("{}{:.0f}", out.empty() ? "" : " ", v);
    return out;
}

// Starts the host with alice registered and the bus monitored, then rings it once per
// iteration. `server_up` starts the notification server of the run and keeps it alive.
template <typename StartServer>
void ring_and_time(benchmark::State& state, StartServer server_up, std::string_view timed_member) {
    auto session = test::DesktopSession::start();
    if (!session) return state.SkipWithError(session.error().c_str());
    auto server = server_up(*session);
    if (!server) return state.SkipWithError(server.error().c_str());
    auto monitor = test::PeerProcess::spawn(
        {.name = "dbus-monitor",
         .argv = {"dbus-monitor", "--address", session->bus_address(),
                  "type='method_call',interface='org.freedesktop.Notifications'"},
         .work_dir = session->root(),
         .log_file = session->root() / "monitor.log",
         .env = session->env()});
    if (!monitor) return state.SkipWithError(monitor.error().c_str());
    auto kamailio = test::start_alice_proxy();
    if (!kamailio) return state.SkipWithError(kamailio.error().c_str());
    const auto script_file = session->root() / "script.js";
    if (auto written = test::write_alice_page_script(script_file, test::alice_page_script(kListeners), *kamailio); !written)
        return state.SkipWithError(written.error().c_str());
    auto env = session->env();
    env.emplace_back("VYN_TEST_SCRIPT", script_file.string());
    auto host = test::PeerProcess::spawn({.name = "vyn-softphone",
                                          .argv = {test::build_tree_file(VYN_SOFTPHONE_BINARY).string()},
                                          .work_dir = session->root(),
                                          .log_file = session->root() / "host.log",
                                          .env = std::move(env)});
    if (!host) return state.SkipWithError(host.error().c_str());
    if (auto up = host->wait_for_log("test-print: registered", 180s); !up)
        return state.SkipWithError(up.error().c_str());

    std::vector<double> to_call, to_page, to_missed_after_cancel, call_to_missed;
    int run = 0;
    for (auto _ : state) {
        ++run;
        auto caller = test::Sipp::start(test::sam_rings(*kamailio, "alice", 300ms, 60s));
        if (!caller) return state.SkipWithError(caller.error().c_str());
        auto result = caller->wait();
        if (!result || !result->ok())
            return state.SkipWithError(result ? result->summary().c_str() : result.error().c_str());
        const auto missed = host->wait_until(
            [&] { return count_of(host->log(), "test-print: missed-call at ") >= run; }, 30s, "missed-call");
        if (!missed) return state.SkipWithError(missed.error().c_str());
        // NaN marks a stamp that is missing from its log.
        const double invite = test::sipp_sent_at_ms(result->messages, "INVITE").value_or(NAN);
        const double cancel = test::sipp_sent_at_ms(result->messages, "CANCEL").value_or(NAN);
        const double call = bus_call_at(monitor->log(), timed_member, invite).value_or(NAN);
        const double page = page_event_at(host->log(), "incoming-call", run).value_or(NAN);
        const double missed_at = page_event_at(host->log(), "missed-call", run).value_or(NAN);
        if (std::isnan(invite + cancel + call + page + missed_at))
            return state.SkipWithError("a time stamp is missing from sipp's, the monitor's or the page's log");
        to_call.push_back(call - invite);
        to_page.push_back(page - invite);
        to_missed_after_cancel.push_back(missed_at - cancel);
        call_to_missed.push_back(missed_at - call);
        state.SetIterationTime((call - invite) / 1000.0);
        // Let the missed-call notice settle before the next call rings.
        std::this_thread::sleep_for(2500ms);
    }
    fmt::print(stderr, "INVITE sent -> {} on the bus (ms): {}\n", timed_member, joined(to_call));
    fmt::print(stderr, "INVITE sent -> softphone://incoming-call on the page (ms): {}\n", joined(to_page));
    fmt::print(stderr, "CANCEL sent -> softphone://missed-call on the page (ms): {}\n",
               joined(to_missed_after_cancel));
    fmt::print(stderr, "{} on the bus -> softphone://missed-call on the page (ms): {}\n", timed_member,
               joined(call_to_missed));
    state.counters["page_ms"] = median(to_page);
    state.counters["cancel_to_missed_ms"] = median(to_missed_after_cancel);
    state.counters["call_to_missed_ms"] = median(call_to_missed);
    host->stop();
}

void BM_InviteToNotifyDunst(benchmark::State& state) {
    ring_and_time(
        state,
        [](const test::DesktopSession& session) -> std::expected<test::PeerProcess, std::string> {
            auto dunst = test::PeerProcess::spawn({.name = "dunst",
                                                   .argv = {"dunst"},
                                                   .work_dir = session.root(),
                                                   .log_file = session.root() / "dunst.log",
                                                   .env = session.env()});
            if (!dunst) return std::unexpected(dunst.error());
            auto up = dunst->wait_until(
                [&] {
                    auto out = session.run_tool({"env", "DBUS_SESSION_BUS_ADDRESS=" + session.bus_address(),
                                                 "dunstctl", "count", "displayed"});
                    return out && *out == "0";
                },
                15s, "dunst on the bus");
            if (!up) return std::unexpected(up.error());
            return dunst;
        },
        "Notify");
}
BENCHMARK(BM_InviteToNotifyDunst)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// A silent server gets GetCapabilities and nothing more: the time-out of that call ends
// the notification, and no Notify follows.
void BM_InviteToNotifyServerNeverAnswers(benchmark::State& state) {
    ring_and_time(
        state,
        [](const test::DesktopSession& session) {
            return test::NotificationServer::start(session.bus_address(), {.answers = false});
        },
        "GetCapabilities");
}
BENCHMARK(BM_InviteToNotifyServerNeverAnswers)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
