// What posting the call notification costs the inbound cycle: one call notification
// (GetCapabilities, then Notify) against the desktop's daemon (dunst on a private display
// and bus) and against a server that takes the calls and never answers, where the 2 s
// call time-out is the cap.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "core/runtime/env.hpp"
#include "desktop/platform/notifications/desktop_notifier.hpp"
#include "desktop/platform/notifications/gdbus_notification_bus.hpp"
#include "tests/support/dbus/notification_server.hpp"
#include "tests/support/desktop_session.hpp"
#include "tests/support/peer_process.hpp"

namespace {

using namespace vyn;
using namespace std::chrono_literals;

// The environment map, bus and notifier are built once, before the loop, so only the posts
// themselves are timed. expect_actions is the result each post must give for the run to count:
// true against dunst, false against the server that never answers.
void post_calls(benchmark::State& state, const std::string& bus_address, bool expect_actions) {
    runtime::MapEnv env;
    env.set("DBUS_SESSION_BUS_ADDRESS", bus_address);
    desktop::platform::GdbusNotificationBus bus(env);
    desktop::platform::DesktopNotifier notifier(bus, [](const std::string&) {});
    int n = 0;
    for (auto _ : state) {
        // The counter is raised first, so the ids run call-1, call-2 and so on, and no two posts
        // of a run share one.
        const bool actions =
            notifier.show_call_notification("call-" + std::to_string(++n), "Incoming call", "Sam", "Answer", "Decline");
        if (actions != expect_actions) state.SkipWithError("unexpected result of the call notification");
    }
}

void BM_CallNotificationDunst(benchmark::State& state) {
    auto session = test::DesktopSession::start();
    if (!session) return state.SkipWithError(session.error().c_str());
    auto dunst = test::PeerProcess::spawn({.name = "dunst",
                                           .argv = {"dunst"},
                                           .work_dir = session->root(),
                                           .log_file = session->root() / "dunst.log",
                                           .env = session->env()});
    if (!dunst) return state.SkipWithError(dunst.error().c_str());
    // A spawned dunst is not yet reachable on the bus, and posting too early would time its
    // start-up. A failed dunstctl call counts as not ready and is tried again, for up to 15 s; the
    // answer "0" also shows that no notification is up before the first post.
    const auto up = dunst->wait_until(
        [&] {
            auto out = session->run_tool({"env", "DBUS_SESSION_BUS_ADDRESS=" + session->bus_address(), "dunstctl",
                                          "count", "displayed"});
            return out && *out == "0";
        },
        15s, "dunst on the bus");
    if (!up) return state.SkipWithError(up.error().c_str());
    post_calls(state, session->bus_address(), true);
}
BENCHMARK(BM_CallNotificationDunst)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_CallNotificationServerNeverAnswers(benchmark::State& state) {
    auto session = test::DesktopSession::start();
    if (!session) return state.SkipWithError(session.error().c_str());
    auto server = test::NotificationServer::start(session->bus_address(), {.answers = false});
    if (!server) return state.SkipWithError(server.error().c_str());
    post_calls(state, session->bus_address(), false);
}
// The count is fixed and small because an iteration can last until the 2 s cap: three of them then
// take about 6 s.
BENCHMARK(BM_CallNotificationServerNeverAnswers)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
