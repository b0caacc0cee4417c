#include "desktop/app/inbound_bridge.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/logging/log_ring.hpp"
#include "desktop/host_state/lock_order.hpp"
#include "desktop/audio/fake/fake_call_audio_backend.hpp"
#include "desktop/platform/notifications/fake_notification_bus.hpp"
#include "desktop/platform/shell/fake_window_shell.hpp"

namespace vyn::desktop {
namespace {

using namespace std::chrono_literals;
using update::UpdateState;

std::string call(std::string id, std::string remote, std::string direction, std::string state,
                 std::int64_t answered_at = 0) {
    return R"({"callId":")" + id + R"(","remote":")" + remote + R"(","direction":")" + direction +
           R"(","state":")" + state + R"(","answeredAt":)" + std::to_string(answered_at) + "}";
}

std::string list(const std::vector<std::string>& calls) {
    std::string out = "[";
    for (std::size_t i = 0; i < calls.size(); ++i) out += (i ? "," : "") + calls[i];
    return out + "]";
}

// Emits through the fake shell and notes the host locks held at each emit.
struct LockNotingEmitter final : platform::EventEmitter {
    platform::FakeWindowShell& shell;
    std::vector<std::vector<std::string_view>> held;
    explicit LockNotingEmitter(platform::FakeWindowShell& s) : shell(s) {}
    void emit(std::string_view event, std::string payload) override {
        held.push_back(held_host_locks());
        shell.emit(event, std::move(payload));
    }
};

// The engine answers from a script: each poll takes the next result (a failure text or
// an optional message), each snapshot the next call list, each stamp the next stamp.
struct EngineScript {
    std::deque<std::expected<std::optional<std::string>, std::string>> polls;
    std::deque<std::optional<std::string>> snapshots;
    std::deque<std::optional<CallListStamp>> stamps;
    std::shared_ptr<const engine::RegistrationStatus> status;
    int snapshots_taken = 0;
    std::vector<std::vector<std::string_view>> held_at_poll;
};

struct ScriptedAccess final : InboundEngineAccess {
    EngineScript& script;
    explicit ScriptedAccess(EngineScript& s) : script(s) {}

    std::expected<std::optional<std::string>, std::string> poll(engine::SoftphoneEngine&) override {
        script.held_at_poll.push_back(held_host_locks());
        auto& polls = script.polls;
        auto next = polls.empty() ? std::expected<std::optional<std::string>, std::string>{} : polls.front();
        if (!polls.empty()) polls.pop_front();
        return next;
    }
    std::optional<std::string> snapshot(engine::SoftphoneEngine&) override {
        ++script.snapshots_taken;
        auto& snapshots = script.snapshots;
        auto next = snapshots.empty() ? std::optional<std::string>("[]") : snapshots.front();
        if (!snapshots.empty()) snapshots.pop_front();
        return next;
    }
    std::optional<CallListStamp> stamp(engine::SoftphoneEngine&) override {
        auto& stamps = script.stamps;
        auto next = stamps.empty() ? std::optional<CallListStamp>() : stamps.front();
        if (!stamps.empty()) stamps.pop_front();
        return next;
    }
    std::shared_ptr<const engine::RegistrationStatus> status(engine::SoftphoneEngine&) override {
        return script.status;
    }
};

struct Bridge : EngineScript {
    std::shared_ptr<audio::FakeCallAudioBackend> backend = std::make_shared<audio::FakeCallAudioBackend>();
    UpdateState update;
    EngineState engine_state{backend, std::make_unique<engine::SoftphoneEngine>(1)};
    InboundState inbound;
    platform::FakeWindowShell shell;
    LockNotingEmitter emitter{shell};
    platform::FakeNotificationBus bus;
    std::vector<std::string> stderr_lines;
    platform::DesktopNotifier notifier{bus, [this](const std::string& l) { stderr_lines.push_back(l); }};
    std::vector<std::pair<std::string, std::string>> log_lines;
    std::vector<std::string> reversals;
    ScriptedAccess access{*this};
    InboundBridge bridge{update,
                         engine_state,
                         inbound,
                         AnnouncementPorts{engine_state, emitter, notifier,
                                           [this](std::string_view l) { stderr_lines.emplace_back(l); }},
                         [this](std::string_view level, std::string_view line) {
                             log_lines.emplace_back(std::string(level), std::string(line));
                         },
                         access};

    Bridge() {
        set_lock_order_observer([this](std::string_view line) { reversals.emplace_back(line); });
    }
    ~Bridge() {
        set_lock_order_observer({});
        logging::set_verbose_logging(false);
    }

    std::chrono::milliseconds cycle(std::vector<std::string> calls) {
        snapshots.push_back(list(calls));
        return bridge.run_cycle();
    }
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        for (const auto& e : shell.emitted()) out.push_back(e.event + " " + e.payload);
        return out;
    }
};

TEST(InboundBridge, ARingingCallIsAnnouncedOnceThenReportedMissedWhenItEnds) {
    Bridge b;
    EXPECT_EQ(b.cycle({call("in1", R"(\"Ann\" <sip:201@example.test>;tag=x)", "inbound", "incoming")}), 60ms);
    EXPECT_EQ(b.cycle({call("in1", "sip:201@example.test", "inbound", "ringing")}), 60ms);
    EXPECT_EQ(b.events(), (std::vector<std::string>{R"(softphone://incoming-call {"callId":"in1","party":"201"})"}));
    ASSERT_EQ(b.bus.notifies().size(), 1u);
    EXPECT_EQ(b.bus.notifies()[0].request.summary, "Incoming call");
    EXPECT_EQ(b.bus.notifies()[0].request.body, "201");
    const auto call_notification = b.bus.notifies()[0].id;

    b.cycle({call("in1", "sip:201@example.test", "inbound", "ended")});
    EXPECT_EQ(b.events().back(), R"(softphone://missed-call {"callId":"in1","party":"201"})");
    const auto calls = b.bus.calls();
    std::size_t closed_at = calls.size();
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].method == "CloseNotification" && calls[i].id == call_notification) closed_at = i;
    }
    ASSERT_LT(closed_at, calls.size()) << "the ringing call's notification is closed";
    EXPECT_EQ(calls.back().method, "Notify") << "after it, the missed-call notice";
    EXPECT_EQ(b.bus.notifies().back().request.summary, "Missed call");
    EXPECT_EQ(b.bus.notifies().back().request.body, "201");
    EXPECT_TRUE(b.bridge.reconciler().ringing_calls().empty());

    // The ended call stays listed; nothing more is said about it.
    const auto events_before = b.events().size();
    b.cycle({call("in1", "sip:201@example.test", "inbound", "ended")});
    EXPECT_EQ(b.events().size(), events_before);
    EXPECT_TRUE(b.reversals.empty()) << b.reversals.front();
}

TEST(InboundBridge, HandledAnsweredAndOutgoingCallsAsTheCycleSeesThem) {
    Bridge b;
    b.cycle({call("a", "sip:1@x", "inbound", "ringing"), call("d", "sip:2@x", "inbound", "ringing"),
             call("o", "sip:3@x", "outbound", "ringing")});
    inbound_note_call(b.inbound, "d");
    b.cycle({call("a", "sip:1@x", "inbound", "active", 17), call("d", "sip:2@x", "inbound", "ended"),
             call("o", "sip:3@x", "outbound", "ringing")});
    b.cycle({call("a", "sip:1@x", "inbound", "ended", 17), call("o", "sip:3@x", "outbound", "active")});

    std::vector<std::string> missed;
    for (const auto& e : b.shell.emitted()) {
        if (e.event == "softphone://missed-call") missed.push_back(e.payload);
    }
    EXPECT_TRUE(missed.empty()) << "answered and declined calls are not missed";
    std::vector<std::string> live_binds;
    for (const auto& c : b.backend->calls()) {
        if (c.operation == "attach_call_capture" && c.args.back() == "true") live_binds.push_back(c.args[1]);
    }
    EXPECT_EQ(live_binds.size(), 2u) << "the outgoing call is bound in each cycle it rings";
    // The two ringing calls left in the same cycle: the call notifications are closed once.
    int closes = 0;
    for (const auto& c : b.bus.calls()) closes += c.method == "CloseNotification";
    EXPECT_EQ(closes, 2);
}

TEST(InboundBridge, PausesAfterFailuresAndLeavesItsMemoryAlone) {
    struct Case {
        const char* what;
        std::expected<std::optional<std::string>, std::string> poll;
        std::optional<std::string> snapshot;
        std::chrono::milliseconds pause;
    };
    const Case cases[] = {
        {"poll failed", std::unexpected(std::string("not registered")), "[]", 250ms},
        {"no call list", std::optional<std::string>{}, std::nullopt, 60ms},
        {"list not readable", std::optional<std::string>{}, "[{\"callId\":\"x\"}]", 60ms},
        {"list not JSON", std::optional<std::string>{}, "[", 60ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bridge b;
        b.cycle({call("in1", "sip:201@x", "inbound", "ringing")});
        b.polls.push_back(c.poll);
        b.snapshots.push_back(c.snapshot);
        EXPECT_EQ(b.bridge.run_cycle(), c.pause);
        EXPECT_EQ(b.bridge.reconciler().ringing_calls().size(), 1u);
        EXPECT_EQ(b.events().size(), 1u);
        EXPECT_TRUE(b.log_lines.empty());
    }
}

TEST(InboundBridge, PoisonedEngineMutexSkipsThePollAndPoisonedUpdateLockIsUsed) {
    Bridge b;
    try {
        auto guard = b.update.automatic_update_lock.lock();
        throw std::runtime_error("install failed");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(b.update.automatic_update_lock.is_poisoned());
    EXPECT_EQ(b.cycle({call("in1", "sip:201@x", "inbound", "ringing")}), 60ms);
    EXPECT_EQ(b.events().size(), 1u) << "a poisoned automatic-update lock is taken all the same";

    try {
        (void)b.engine_state.engine.with_lock([](auto&) -> int { throw std::runtime_error("command failed"); });
    } catch (const std::runtime_error&) {
    }
    b.held_at_poll.clear();
    EXPECT_EQ(b.cycle({}), 250ms);
    EXPECT_TRUE(b.held_at_poll.empty());
}

TEST(InboundBridge, SipInLineOnlyWhileVerboseAndAMessageCame) {
    const std::string invite =
        "INVITE sip:100@127.0.0.1 SIP/2.0 \r\ncall-id: abc@host\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";
    struct Case {
        const char* what;
        bool verbose;
        std::optional<std::string> message;
        std::vector<std::pair<std::string, std::string>> lines;
    };
    const Case cases[] = {
        {"verbose, message", true, invite,
         {{"SIP-IN", "INVITE sip:100@127.0.0.1 SIP/2.0 Call-ID=abc@host CSeq=1 INVITE"}}},
        {"verbose, no message", true, std::nullopt, {}},
        {"quiet, message", false, invite, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bridge b;
        logging::set_verbose_logging(c.verbose);
        b.polls.push_back(c.message);
        b.cycle({});
        EXPECT_EQ(b.log_lines, c.lines);
    }
}

TEST(InboundBridge, LocksOfACycle) {
    Bridge b;
    lock_pending_audio_calls(b.engine_state)->insert("gone");
    b.cycle({call("in1", "sip:201@x", "inbound", "ringing")});
    b.cycle({call("in1", "sip:201@x", "inbound", "ended"), call("gone", "sip:9@x", "outbound", "ended")});
    ASSERT_FALSE(b.held_at_poll.empty());
    for (const auto& held : b.held_at_poll) {
        EXPECT_EQ(held, (std::vector<std::string_view>{"automatic_update_lock", "EngineState"}));
    }
    for (const auto& held : b.emitter.held) EXPECT_TRUE(held.empty());
    EXPECT_TRUE(lock_pending_audio_calls(b.engine_state)->empty()) << "the ended call's host data is released";
    EXPECT_EQ(b.backend->operations().back(), "stop_call_audio");
    EXPECT_TRUE(b.reversals.empty()) << b.reversals.front();
    EXPECT_TRUE(held_host_locks().empty());
}

TEST(InboundBridge, AListWithTheStampOfTheListLastReadIsNotReadAgain) {
    Bridge b;
    const CallListStamp idle{.digest = 1};
    const CallListStamp ringing{.digest = 2, .calls = 1, .live = 1};
    const CallListStamp ringing_out{.digest = 3, .calls = 1, .live = 1, .ringing_outbound = true};
    const auto in1 = call("in1", "sip:201@example.test", "inbound", "ringing");
    const auto out1 = call("o1", "sip:3@x", "outbound", "ringing");
    // Each step: the stamp of the cycle, the list it would read, whether it reads it.
    struct Step {
        std::optional<CallListStamp> stamp;
        std::vector<std::string> calls;
        bool read;
    };
    const Step steps[] = {
        {idle, {}, true},            // nothing read yet
        {idle, {}, false},           // the same list: the cycle ends after the poll
        {ringing, {in1}, true},      // a call came
        {ringing, {in1}, true},      // still ringing, nothing new to say: built only to compare
        {std::nullopt, {in1}, true},  // no stamp: read
        {ringing_out, {out1}, true},  // an outgoing call rings: bound in every cycle...
        {ringing_out, {out1}, true},  // ...changed or not
    };
    int expected_reads = 0;
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const auto& step = steps[i];
        b.stamps.push_back(step.stamp);
        b.snapshots.clear();
        b.snapshots.push_back(list(step.calls));
        EXPECT_EQ(b.bridge.run_cycle(), 60ms) << "step " << i;
        expected_reads += step.read;
        EXPECT_EQ(b.snapshots_taken, expected_reads) << "step " << i;
    }
    EXPECT_EQ(b.events(), (std::vector<std::string>{R"(softphone://incoming-call {"callId":"in1","party":"201"})",
                                                    R"(softphone://missed-call {"callId":"in1","party":"201"})"}));
    int binds = 0;
    for (const auto& c : b.backend->calls()) binds += c.operation == "attach_call_capture" && c.args.back() == "true";
    EXPECT_EQ(binds, 2);

    // A list that could not be read leaves no stamp behind: the next cycle reads again.
    Bridge failed;
    failed.stamps = {idle, idle};
    failed.snapshots = {std::optional<std::string>("{not json"), std::optional<std::string>("[]")};
    failed.bridge.run_cycle();
    failed.bridge.run_cycle();
    EXPECT_EQ(failed.snapshots_taken, 2);
}

TEST(InboundBridge, TellsWhetherItsCycleLeftTheCallTableQuiet) {
    const CallListStamp none{.digest = 1};
    const CallListStamp one{.digest = 2, .calls = 1, .live = 1};
    struct Case {
        const char* what;
        std::expected<std::optional<std::string>, std::string> poll;
        std::optional<CallListStamp> stamp;
        bool settled;
    };
    const Case cases[] = {
        {"no call", std::optional<std::string>{}, none, true},
        {"a call", std::optional<std::string>{}, one, false},
        {"poll failed", std::unexpected(std::string("not registered")), none, false},
        {"no stamp", std::optional<std::string>{}, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bridge b;
        auto settled = std::make_shared<platform::SettledCycle>();
        b.bridge.report_to(settled);
        b.polls.push_back(c.poll);
        b.stamps.push_back(c.stamp);
        b.bridge.run_cycle();
        EXPECT_EQ(settled->settled_now().has_value(), c.settled);
    }

    // A call in the table, established or ended (its record stays after the call): quiet
    // once the list, read again on each cycle, reads as on the cycle before.
    const CallListStamp ended{.digest = 3, .calls = 1, .live = 0};
    const CallListStamp live{.digest = 4, .calls = 1, .live = 1};
    const std::string torn_down = call("c1", "sip:201@example.test", "inbound", "ended", 100);
    const std::string with_media = torn_down.substr(0, torn_down.size() - 1) + R"(,"codec":"opus"})";
    const std::string established = call("c1", "sip:201@example.test", "inbound", "active", 100);
    const std::string muted = established.substr(0, established.size() - 1) + R"(,"muted":true})";
    struct Later {
        const char* what;
        CallListStamp stamp;
        std::string first, second;
        bool settled;
    };
    const Later later[] = {
        {"the same ended call", ended, torn_down, torn_down, true},
        {"an ended call whose list moved", ended, with_media, torn_down, false},
        {"an established call", live, established, established, true},
        {"an established call muted meanwhile", live, established, muted, false},
    };
    for (const auto& c : later) {
        SCOPED_TRACE(c.what);
        Bridge b;
        auto settled = std::make_shared<platform::SettledCycle>();
        b.bridge.report_to(settled);
        b.stamps = {c.stamp, c.stamp};
        b.cycle({c.first});
        EXPECT_FALSE(settled->settled_now());
        b.snapshots.push_back(list({c.second}));
        b.bridge.run_cycle();
        EXPECT_EQ(settled->settled_now().has_value(), c.settled);
    }

    // Pages that keep settled answers hear of a call before its announcement.
    Bridge b;
    auto settled = std::make_shared<platform::SettledCycle>();
    b.bridge.report_to(settled);
    std::vector<std::size_t> events_when_told;
    settled->on_unsettled([&] { events_when_told.push_back(b.events().size()); });
    b.stamps.push_back(none);
    b.cycle({});
    ASSERT_TRUE(settled->keep(*settled->settled_now()));
    b.stamps.push_back(one);
    b.cycle({call("in1", "sip:201@example.test", "inbound", "ringing")});
    EXPECT_EQ(events_when_told, std::vector<std::size_t>{0});
    EXPECT_EQ(b.events().size(), 1u);
}

TEST(InboundBridge, HoldsTheRegistrationStatusItReadAndTellsPagesWhenItMoves) {
    Bridge b;
    auto settled = std::make_shared<platform::SettledCycle>();
    b.bridge.report_to(settled);
    int told = 0;
    settled->on_unsettled([&] { ++told; });
    b.stamps.assign(8, CallListStamp{.digest = 1});  // no call: only the status can unsettle
    b.bridge.run_cycle();
    EXPECT_FALSE(settled->held_status_reply()) << "no status published";

    const auto registered = [] {
        engine::RegistrationStatus status;
        status.state = engine::RegistrationState::registered;
        status.stale = false;
        status.has_live_ua = true;
        status.expires_secs = 600;
        status.last_registered_at = runtime::MonotonicClock::now();
        return std::make_shared<const engine::RegistrationStatus>(status);
    };
    b.status = registered();
    b.bridge.run_cycle();
    const auto reply = settled->held_status_reply();
    ASSERT_TRUE(reply);
    EXPECT_NE(reply->find(R"("state":"registered")"), std::string::npos) << *reply;
    EXPECT_NE(reply->find(R"("countdowns":{"secsUntilRefresh":)"), std::string::npos) << *reply;
    b.bridge.run_cycle();
    b.bridge.run_cycle();
    EXPECT_EQ(told, 0) << "the same status, cycle after cycle";

    // Every publish is a new status, even one that reads the same.
    b.status = registered();
    b.bridge.run_cycle();
    EXPECT_EQ(told, 1);
    ASSERT_TRUE(settled->held_status_reply());
    b.status = nullptr;
    b.bridge.run_cycle();
    EXPECT_EQ(told, 2);
    EXPECT_FALSE(settled->held_status_reply()) << "no engine status to answer from";
}

TEST(InboundBridge, RunsCyclesWithTheirPauses) {
    Bridge b;
    b.polls = {std::unexpected(std::string("not registered")), std::optional<std::string>{}};
    std::vector<std::chrono::milliseconds> pauses;
    struct Stop {};
    try {
        b.bridge.run([&](std::chrono::milliseconds pause) {
            pauses.push_back(pause);
            if (pauses.size() == 3) throw Stop{};
        });
    } catch (const Stop&) {
    }
    EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{250ms, 60ms, 60ms}));
}

TEST(InboundBridge, UnregisteredEngineFailsThePollWithoutAWord) {
    auto backend = std::make_shared<audio::FakeCallAudioBackend>();
    UpdateState update;
    EngineState state{backend, std::make_unique<engine::SoftphoneEngine>(1)};
    InboundState inbound;
    platform::FakeWindowShell shell;
    platform::FakeNotificationBus bus;
    platform::DesktopNotifier notifier{bus, [](const std::string&) {}};
    std::vector<std::string> lines;
    InboundBridge bridge{update, state, inbound,
                         AnnouncementPorts{state, shell, notifier, [&](std::string_view l) { lines.emplace_back(l); }},
                         [&](std::string_view, std::string_view l) { lines.emplace_back(l); }};
    logging::set_verbose_logging(true);
    EXPECT_EQ(bridge.run_cycle(), 250ms);
    logging::set_verbose_logging(false);
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(shell.emitted().empty());
}

}  // namespace
}  // namespace vyn::desktop
