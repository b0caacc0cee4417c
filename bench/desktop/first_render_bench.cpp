// Time to first render in the real window under Xvfb: from starting the host process to the
// frame that first shows the sign-in screen (no stored session), and with a stored session
// to the frame that first shows the main shell; ten starts each. Each start also splits the
// time: the host's web process started (start times in /proc), then the page's own marks:
// its time origin (the web view begins loading the page), the module evaluated, the restore
// done (the first view is known) and the first drawn frame of that view.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sstream>
#include <string_view>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/build_tree.hpp"
#include "tests/support/desktop_session.hpp"
#include "tests/support/fake_service/fake_service.hpp"
#include "tests/support/kamailio.hpp"
#include "tests/support/page_account/page_account.hpp"
#include "tests/support/peer_process.hpp"

namespace {

using namespace vyn;
using namespace std::chrono_literals;
using nlohmann::json;

// Starts per screen: one pass of the benchmark launches the host 10 + 1 + 10 = 21 times, the one
// in the middle to store the session.
constexpr int kStarts = 10;

// Runs in the main view. With a RECORD it first keeps it as the host keeps a session and
// prints "session stored"; every start prints its marks once the first frame is drawn.
constexpr const char* kDriver = R"JS(
(() => {
  if (location.protocol !== "vyn-app:" || !window.__VYN_HOST__ || window.__VYN_HOST__.label !== "main") return;
  const host = window.__VYN_HOST__;
  const print = (text) => host.invoke("shell:test|print", { text }).catch(() => undefined);
  const record = RECORD;
  if (record !== null) {
    const text = JSON.stringify(record);
    const doc = JSON.stringify({ version: 1, values: { "tovra-softphone-device-session-v1": text } });
    host.invoke("session_store_write", { json: doc }).then(() => print("session stored"), (e) => print(`session not stored: ${e}`));
    return;
  }
  const at = (name) => {
    const mark = performance.getEntriesByName(name, "mark")[0];
    return mark ? performance.timeOrigin + mark.startTime : null;
  };
  const poll = () => {
    const draw = at("vyn:first-draw");
    if (draw === null) return void setTimeout(poll, 20);
    const view = document.querySelector('[data-testid="softphone-shell"]') ? "shell"
      : document.querySelector('[data-testid="signin-submit"]') ? "signin" : "other";
    print(`first render ${JSON.stringify({ view, origin: performance.timeOrigin, module: at("vyn:module-evaluated"),
      restore: at("vyn:restore-done"), draw })}`);
  };
  poll();
})();
)JS";

// Uses the system clock because the page's marks are also milliseconds since the epoch, so the two
// can be subtracted. The fraction of a millisecond is kept.
double epoch_ms(std::chrono::system_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
}

// How long after `root` started the oldest WebKitWebProcess under it started (ms), from the
// start times in /proc (clock ticks since boot, so both share one base).
std::optional<double> web_process_after_ms(pid_t root) {
    struct Proc {
        pid_t pid, ppid;
        unsigned long long start;
        bool web;
    };
    // All processes are gathered before any parent is looked up, since /proc may list a child
    // ahead of its parent.
    std::vector<Proc> procs;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process can end between the listing and this read. The text is then empty, no
        // parentheses are found and the entry is skipped.
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        const auto open = text.find('(');
        // The process name stands in parentheses and may itself hold spaces or a ')', so the last
        // ')' ends it. The numbered fields start two characters further on, after the space.
        const auto close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        std::string field;
        long ppid = 0;
        rest >> field >> ppid;
        // State and parent are fields 3 and 4; skipping 17 more passes fields 5 to 21, which
        // leaves field 22, the start time, as the next one.
        for (int i = 0; i < 17; ++i) rest >> field;  // pgrp .. itrealvalue
        unsigned long long start = 0;
        rest >> start;
        // Linux cuts process names to 15 characters, so the prefix compared is "WebKitWebProces",
        // without the final "s".
        procs.push_back({static_cast<pid_t>(std::stol(name)), static_cast<pid_t>(ppid), start,
                         text.substr(open + 1, close - open - 1).starts_with("WebKitWebProces")});
    }
    const auto find = [&](pid_t pid) { return std::ranges::find(procs, pid, &Proc::pid); };
    const auto host = find(root);
    if (host == procs.end()) return std::nullopt;
    // Climbs from a process through its parents until it meets root, so a direct child matches on
    // the first hop and the deepest match is eight levels down. The limit ends the walk even if
    // the snapshot holds inconsistent parents; a parent that is not in it counts as not under
    // root.
    const auto under = [&](pid_t pid) {
        for (int hops = 0; hops < 8; ++hops) {
            const auto it = find(pid);
            if (it == procs.end()) return false;
            if (it->ppid == root) return true;
            pid = it->ppid;
        }
        return false;
    };
    std::optional<unsigned long long> oldest;
    for (const auto& p : procs)
        if (p.web && under(p.pid) && (!oldest || p.start < *oldest)) oldest = p.start;
    if (!oldest) return std::nullopt;
    // Both times are ticks since boot, so their difference needs no clock conversion. At 100 ticks
    // per second, 25 ticks give 250 ms, and the figure moves in steps of 10 ms.
    return static_cast<double>(*oldest - host->start) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Picks a value that was measured and does not interpolate. For ten values p = 0.5 gives
// lround(4.5) = 5, the sixth smallest, and p = 1.0 gives index 9, the worst. The list must not be
// empty; it is taken by value so that the caller's order survives the sort.
double percentile(std::vector<double> values, double p) {
    std::ranges::sort(values);
    return values[static_cast<std::size_t>(std::lround(p * static_cast<double>(values.size() - 1)))];
}

// One start's figures, each in ms after the process was started.
struct Start {
    // web_process is counted from the kernel's start time of the host; the other four are counted
    // from the wall clock read just before the spawn. A figure that could not be found is NAN, not
    // 0.
    double web_process = 0, origin = 0, module = 0, restore = 0, draw = 0;
};

// Runs the host one start at a time in a single desktop session, which must outlive this object.
// run() leaves the start time and the web process figure in the fields, and measure() combines
// them with the marks the page printed. All starts share the session's folder and environment, so
// what one start stores is there for the next.
class Host {
  public:
    explicit Host(const test::DesktopSession& session) : session_(session) {}

    // Starts the host with the driver (RECORD = `record`), waits for `line`, stops it.
    std::expected<std::string, std::string> run(const std::string& record, std::string_view line) {
        std::string script = kDriver;
        // The record is pasted in as a JavaScript literal: "null" makes the driver print its
        // marks, a JSON object makes it store that object and return.
        script.replace(script.find("RECORD"), 6, record);
        const auto file = session_.root() / "driver.js";
        std::ofstream(file) << script;
        auto env = session_.env();
        env.emplace_back("VYN_TEST_SCRIPT", file.string());
        env.emplace_back("LANGUAGE", "en_US");
        // Read directly before the spawn, so that the cost of creating the process is part of
        // every figure.
        started_ = std::chrono::system_clock::now();
        // Each start gets its own numbered log, so a line printed by an earlier start cannot be
        // taken for this one's.
        auto host = test::PeerProcess::spawn({.name = "vyn-softphone",
                                              .argv = {test::build_tree_file(VYN_SOFTPHONE_BINARY).string()},
                                              .work_dir = session_.root(),
                                              .log_file = session_.root() / fmt::format("host-{}.log", ++runs_),
                                              .env = std::move(env)});
        if (!host) return std::unexpected(host.error());
        const auto seen = host->wait_for_log(fmt::format("test-print: {}", line), 120s);
        const auto log = host->log();
        // Must come before stop(), because the processes leave /proc once they end. The outcome of
        // the wait is checked only after the stop, so a start that timed out is also shut down,
        // and its log goes into the error.
        web_process_ = web_process_after_ms(host->pid()).value_or(NAN);
        host->stop(10s);
        if (!seen) return std::unexpected(seen.error() + "\n" + log);
        const auto at = log.find(fmt::format("test-print: {}", line));
        // Returns what follows `line` up to the end of that log line; 12 is the length of
        // "test-print: ". For "first render " that is the JSON, for "session stored" it is empty.
        return log.substr(at + 12 + line.size(), log.find('\n', at) - at - 12 - line.size());
    }

    std::expected<Start, std::string> measure(std::string_view view) {
        auto printed = run("null", "first render ");
        if (!printed) return std::unexpected(printed.error());
        // Parsing without exceptions turns a cut-off or malformed line into a value that is not an
        // object, which the next check reports as an error. That check also stops a start that
        // opened on the wrong screen from entering the figures.
        const auto marks = json::parse(*printed, nullptr, false);
        if (!marks.is_object() || marks.value("view", "") != view)
            return std::unexpected(fmt::format("expected the {} view first: {}", view, *printed));
        const double zero = epoch_ms(started_);
        // The driver prints all of these keys, with null for a mark the page never set, which
        // becomes NAN here. With a start at 1000 and a draw at 1850 the result is 850 ms.
        const auto since = [&](const char* key) {
            return marks[key].is_number() ? marks[key].get<double>() - zero : NAN;
        };
        return Start{web_process_, since("origin"), since("module"), since("restore"), since("draw")};
    }

  private:
    const test::DesktopSession& session_;
    std::chrono::system_clock::time_point started_;
    double web_process_ = NAN;
    int runs_ = 0;
};

// Prints each phase with its median, worst and single values to stderr, apart from the library's
// own results on stdout. Only the first drawn frame becomes counters, named after `what`, as in
// signin_median_ms. `starts` must not be empty, since percentile() needs a value.
void report(benchmark::State& state, std::string_view what, const std::vector<Start>& starts) {
    // Takes a pointer to a member, so one function can pull any of the phases out of the list of
    // starts.
    const auto column = [&](double Start::* field) {
        std::vector<double> values;
        for (const auto& s : starts) values.push_back(s.*field);
        return values;
    };
    const auto line = [&](std::string_view phase, double Start::* field) {
        const auto values = column(field);
        fmt::print(stderr, "  {:<34} median {:7.0f} ms, worst {:7.0f} ms   ({:.0f})\n", phase, percentile(values, 0.5),
                   percentile(values, 1.0), fmt::join(values, " "));
    };
    fmt::print(stderr, "{} ({} starts; ms after the process started):\n", what, starts.size());
    line("web process started", &Start::web_process);
    line("page time origin (load begins)", &Start::origin);
    line("module evaluated", &Start::module);
    line("restore done (first view known)", &Start::restore);
    line("first frame of that view", &Start::draw);
    state.counters[fmt::format("{}_median_ms", what)] = percentile(column(&Start::draw), 0.5);
    state.counters[fmt::format("{}_worst_ms", what)] = percentile(column(&Start::draw), 1.0);
}

// alice's device enrolled through an invitation, as the record the page keeps.
std::expected<std::string, std::string> enrolled_record(const test::FakeService& service) {
    const auto invitation = service.request("POST", "/__control/invite", json{{"email", "alice@vyn.test"}}.dump());
    if (!invitation) return std::unexpected(invitation.error());
    const auto link = json::parse(*invitation).value("link", "");
    // The invitation's token is the part of the link after its last '/', and it is appended to the
    // enrolment path.
    const auto answer = service.request("POST", "/api/softphone/enroll/" + link.substr(link.rfind('/') + 1),
                                        json{{"platform", "linux"},
                                             {"deviceLabel", "VYN Softphone on Linux"},
                                             {"appVersion", "0.2.57"}}
                                            .dump());
    if (!answer) return std::unexpected(answer.error());
    auto prov = json::parse(*answer, nullptr, false);
    if (!prov.is_object() || !prov.contains("deviceSession")) return std::unexpected("enrolment answered " + *answer);
    // A copy, so it stays valid when the entry is erased from prov on the next line. The tokens
    // then appear only under "session" in the record.
    const auto device = prov["deviceSession"];
    prov.erase("deviceSession");
    // The expiry times are absolute milliseconds: one hour and 30 days from now, the same spans as
    // the tenant's 3600 and 2592000 seconds.
    const double now = epoch_ms(std::chrono::system_clock::now());
    return json{{"session",
                 {{"accessToken", device["accessToken"]},
                  {"accessExpiresAt", now + 3600000},
                  {"refreshToken", device["refreshToken"]},
                  {"refreshExpiresAt", now + 2592000000.0}}},
                {"prov", prov},
                {"base", service.url()}}
        .dump();
}

// The order of the three steps matters: the sign-in starts need a host without a session, the
// single run after them stores one, and the shell starts then find it. A second pass would already
// have the session and fail at its first sign-in start.
void BM_FirstRender(benchmark::State& state) {
    auto session = test::DesktopSession::start();
    if (!session) return state.SkipWithError(session.error().c_str());
    auto kamailio = test::Kamailio::start({.users = {{"alice", "alice-secret"}}, .tls = false, .proxy = true});
    if (!kamailio) return state.SkipWithError(kamailio.error().c_str());
    // The provisioning is built from the port kamailio got, so kamailio has to be running first.
    auto provisioning = json::parse(test::alice_provisioning(kamailio->sip_port()));
    provisioning["connectHost"] = "127.0.0.1";
    provisioning["version"] = 2;
    // The additional braces around the user make "users" an array with one object in it. The
    // password and the SIP side both belong to the same test user that enrolled_record() invites.
    const json tenant = {
        {"tenant", {{"displayName", "VYN Lab"}, {"publicHost", "lab.vyn.test"}}},
        {"users",
         {{{"email", "alice@vyn.test"},
           {"password", "alice-pass1"},
           {"displayName", "Alice"},
           {"extension", {{"id", "ext-201"}, {"number", "201"}}},
           {"provisioning", provisioning}}}},
        {"branding", json::object()},
        {"capabilities", json::object()},
        {"accessTtlSeconds", 3600},
        {"refreshTtlSeconds", 2592000},
    };
    auto service = test::FakeService::start(tenant, test::FakeService::Port::any_free);
    if (!service) return state.SkipWithError(service.error().c_str());
    // Enrolment happens once, outside the loop, and needs the running service, whose address is
    // written into the record.
    const auto record = enrolled_record(*service);
    if (!record) return state.SkipWithError(record.error().c_str());

    Host host(*session);
    std::vector<Start> sign_in, shell;
    for (auto _ : state) {
        for (int i = 0; i < kStarts; ++i) {
            auto start = host.measure("signin");
            if (!start) return state.SkipWithError(start.error().c_str());
            sign_in.push_back(*start);
        }
        if (auto stored = host.run(*record, "session stored"); !stored) return state.SkipWithError(stored.error().c_str());
        for (int i = 0; i < kStarts; ++i) {
            auto start = host.measure("shell");
            if (!start) return state.SkipWithError(start.error().c_str());
            shell.push_back(*start);
        }
        std::vector<double> draws;
        for (const auto& s : sign_in) draws.push_back(s.draw);
        // The time reported for the benchmark is the median sign-in draw, in seconds as the
        // library expects. The shell starts show up only in the counters and the printed table.
        state.SetIterationTime(percentile(draws, 0.5) / 1000.0);
    }
    report(state, "signin", sign_in);
    report(state, "shell", shell);
}
// One iteration is enough because the loop body repeats the starts itself. Manual time keeps the
// storing run and the shutdowns out of the result.
BENCHMARK(BM_FirstRender)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace
