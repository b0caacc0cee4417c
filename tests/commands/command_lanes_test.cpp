// Where commands run and how their replies come back: the serial thread's order,
// asynchronous bodies that never overlap in the engine, failed and poisoned tasks,
// and a main loop that keeps running while a long engine operation holds the lock.

#include <atomic>
#include <mutex>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "core/engine/records/call_table.hpp"
#include "core/runtime/env.hpp"
#include "desktop/commands/command_table.hpp"
#include "desktop/commands/production_wiring.hpp"
#include "desktop/commands/task_texts.hpp"
#include "desktop/platform/audio_host/fake/fake_audio_host.hpp"
#include "tests/commands/command_harness.hpp"
#include "tests/support/temp_dir.hpp"

namespace vyn::desktop::commands::test {
namespace {

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;

// The values only have to get softphone_configure through its argument parsing. A refusal there
// would put a different error in place of the kPoisoned answer that the lock walk expects.
Json provisioning() {
    return Json{{"username", "alice"},     {"displayName", "Alice"},  {"realm", "127.0.0.1"},
                {"ha1", "0123456789abcdef0123456789abcdef"},       {"registrarHost", "127.0.0.1"},
                {"registrarPort", 5060},   {"transport", "udp"},      {"registrarUri", "sip:127.0.0.1"},
                {"expiresSecs", 600},      {"codecs", Json::array({"pcmu"})},
                {"mediaSecurity", "none"}, {"mediaSecurityReason", "r"}, {"turnRelayAvailable", false}};
}

// The asynchronous commands whose bodies take the engine lock.
const std::set<std::string_view> kAsyncEngineCommands = {
    "softphone_register", "softphone_unregister",   "softphone_logout",         "softphone_registration_status",
    "softphone_dial",     "softphone_answer",       "softphone_hangup",         "softphone_network_change",
    "softphone_push_payload"};

// Arguments that get every command with the engine lock as far as the lock.
Json arguments_reaching_the_lock(std::string_view name) {
    // The command takes its configuration as JSON text inside a JSON argument, so the object is
    // dumped to a string here and not nested.
    if (name == "softphone_configure") return Json{{"provisionJson", provisioning().dump()}};
    // A zero timeout keeps the poll from waiting for an event, so the walk over the table isn't
    // held up by it.
    if (name == "softphone_poll_inbound") return Json{{"timeoutMs", 0}};
    if (name == "softphone_reject") return Json{{"callId", "c"}, {"status", 603}};
    if (name == "softphone_set_mic_gain") return Json{{"percent", 10}};
    if (name == "softphone_ice_lab_gather") return Json{{"localPort", 0}, {"forceRelay", false}};
    // One object carries the arguments of all the remaining commands together. Each body therefore
    // also receives keys it has no use for, such as callId for softphone_unregister, and the walk
    // relies on these being accepted. A new locking command with a required argument needs its key
    // added here, or it fails before the lock.
    return Json{{"callId", "c"}, {"target", "1002"}, {"remote", "r"}, {"muted", true}, {"digit", "1"},
                {"from", "online"}, {"to", "offline"}, {"payloadJson", "{}"}, {"entryJson", "{}"},
                {"messagesJson", "[]"}, {"messageId", "m"}, {"requestJson", "{}"}, {"materialJson", "{}"},
                {"enabled", true}};
}

TEST(TaskTexts, EscapeTheMessage) {
    EXPECT_EQ(task_failed_text(7, std::string_view("say \"hi\"\\\n\x01")), R"(task 7 failed with message "say \"hi\"\\\n\u{1}")");
    EXPECT_EQ(task_failed_text(8), "task 8 failed");
    EXPECT_EQ(task_cancelled_text(9), "task 9 was cancelled");
}

// The first call breaks the engine lock of this harness, and every later call goes to the same
// harness, so the loop sees the lasting effect of one failure. The commands are taken from the
// command table, which brings a newly added locking command under the check without a change here.
TEST(CommandLanes, AFaultUnderTheEngineLockFailsItsTaskAndPoisonsEveryLockingCommand) {
    CommandWiring wiring = production_wiring();
    wiring.bind<NoArgs>("softphone_registration_status", [](const CommandEnv& env, NoArgs&) -> Reply {
        // The guard is still alive when the exception leaves the body, so unwinding passes through
        // it. The kPoisoned answers below depend on that; a throw before this line would leave the
        // lock usable.
        auto engine = lock_engine(required(env.host->engine, "EngineState"));
        throw std::runtime_error("engine operation \"register\" failed");
    });
    CommandHarness harness(std::move(wiring));
    const auto failed = error_of(harness.call("softphone_registration_status"));
    // Task numbers aren't fixed, so the pattern accepts any digits. The message passes through the
    // same escaping as in TaskTexts, which is why each inner quote is matched together with a
    // backslash in front of it.
    EXPECT_TRUE(std::regex_match(failed, std::regex(R"(task [0-9]+ failed with message "engine operation \\"register\\" failed")")))
        << failed;

    // With this flag set, the poll is expected to give its ordinary empty answer even though the
    // engine lock is poisoned, hence its separate branch in the loop.
    harness.inbound->thread_started.store(true);
    // Start-up registers the audio host; the endpoint choice lists through it before the lock.
    harness.app->audio_host = std::make_shared<vyn::platform::FakeAudioHost>();
    for (const auto& row : command_table()) {
        // These two read what the host already holds, without the engine mutex.
        const bool locks = (row.states & kEngineState) && row.name != "softphone_ringback_evidence" &&
                           row.name != "softphone_call_audio_levels";
        // A row counts if its states include the engine or if it's in the asynchronous set. The
        // set brings in commands whose bodies take the lock even where the row's states don't say
        // so.
        const bool async_engine = kAsyncEngineCommands.contains(row.name);
        if (!locks && !async_engine) continue;
        if (row.name == "softphone_registration_status") continue;  // the failing body itself
        // A table row without a body in this wiring has nothing to run, so it's passed over.
        if (!harness.host->wiring().body(*find_command(row.name))) continue;
        auto reply = harness.call(std::string(row.name), arguments_reaching_the_lock(row.name));
        if (row.name == "softphone_poll_inbound") {
            EXPECT_EQ(value_of(reply), Ordered("")) << row.name;
        } else {
            EXPECT_EQ(error_of(reply), kPoisoned) << row.name;
        }
    }
}

TEST(CommandLanes, ASerialJobThatThrowsAnswersItsTaskAndTheThreadGoesOn) {
    CommandWiring wiring = production_wiring();
    // An int carries no message text, unlike the runtime_error of the test above, so the answer is
    // the short form. Since regex_match must cover the whole string, a message tacked on after
    // "failed" would not pass.
    wiring.bind<NoArgs>("softphone_call_control", [](const CommandEnv&, NoArgs&) -> Reply { throw 42; });
    CommandHarness harness(std::move(wiring));
    const auto failed = error_of(harness.call("softphone_call_control"));
    EXPECT_TRUE(std::regex_match(failed, std::regex("task [0-9]+ failed"))) << failed;
    EXPECT_EQ(value_of(harness.call("softphone_incoming_ids")), Ordered("[]"));
}

// Six names sent in five rounds give 30 jobs. Both the order in which bodies ran and the order in
// which replies were delivered must equal the order of sending.
TEST(CommandLanes, SerialCommandsReplyInArrivalOrder) {
    // The mutex and both vectors are declared before the harness, so they outlive it: the bodies
    // refer to them until the harness destructor has called shutdown.
    std::mutex mutex;
    std::vector<std::string> ran;
    std::vector<std::string> replied;
    CommandWiring wiring;
    const std::vector<std::string> names = {"softphone_call_control", "softphone_incoming_ids", "softphone_mic_gain",
                                            "softphone_history", "softphone_ice_path", "softphone_voicemail"};
    for (const auto& name : names) {
        // The name is captured by value because the loop variable is gone by the time the body
        // runs.
        wiring.bind_any(name, [&, name](const CommandEnv&, void*) -> Reply {
            std::lock_guard lock(mutex);
            ran.push_back(name);
            return Ordered(name);
        });
    }
    CommandHarness harness(std::move(wiring));
    std::vector<std::shared_ptr<ReplySlot>> slots;
    for (int round = 0; round < 5; ++round) {
        for (const auto& name : names) {
            auto slot = std::make_shared<ReplySlot>();
            Responder responder([&, slot](Reply reply) {
                {
                    // The name is recorded before the slot is set, and read before the reply is
                    // moved away. Once a slot's wait returns, its entry is therefore already in
                    // the list.
                    std::lock_guard lock(mutex);
                    replied.push_back(reply->get<std::string>());
                }
                slot->set(std::move(reply));
            });
            invoke_handler(Invocation{name, Json::object(), responder, harness.app, "main"});
            slots.push_back(slot);
        }
    }
    // After these waits all bodies and responders have made their entries, so the two vectors can
    // be read below without the mutex.
    for (auto& slot : slots) slot->wait();
    std::vector<std::string> expected;
    for (int round = 0; round < 5; ++round) expected.insert(expected.end(), names.begin(), names.end());
    EXPECT_EQ(ran, expected);
    EXPECT_EQ(replied, expected);
}

TEST(CommandLanes, AsyncCommandsStartedTogetherReplyOnceEachAndNeverOverlapInTheEngine) {
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> runs{0};
    CommandWiring wiring;
    wiring.bind<NoArgs>("softphone_register", [&](const CommandEnv& env, NoArgs&) -> Reply {
        auto engine = lock_engine(required(env.host->engine, "EngineState"));
        // fetch_add returns the earlier value, so anything but 0 means another body is between its
        // own add and subtract.
        if (inside.fetch_add(1) != 0) ++overlaps;
        // Yielding many times while inside gives the other tasks a real chance to run, so a
        // missing lock would show up as an overlap.
        for (int i = 0; i < 1000; ++i) std::this_thread::yield();
        // The count drops while the guard is still held. If the lock were released first, the next
        // holder could still read 1 and report an overlap that never happened.
        inside.fetch_sub(1);
        ++runs;
        return Ordered(nullptr);
    });
    CommandHarness harness(std::move(wiring));
    std::vector<CommandHarness::Sent> sent;
    for (int i = 0; i < 16; ++i) sent.push_back(harness.send("softphone_register"));
    for (auto& s : sent) EXPECT_EQ(value_of(s.wait()), Ordered(nullptr));
    // Checked only after all 16 replies have come, so a second reply to an early command has had
    // time to show.
    for (auto& s : sent) EXPECT_EQ(s.slot->count(), 1u);
    EXPECT_EQ(runs.load(), 16);
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_GE(harness.host->pool().thread_count(), 1u);
}

TEST(CommandLanes, QueuedWorkAtShutdownIsCancelled) {
    std::atomic<bool> release{false};
    std::atomic<bool> started{false};
    CommandWiring wiring;
    // This job keeps the serial thread busy until release is set, so the command sent after it has
    // to stay in the queue.
    wiring.bind_any("softphone_call_control", [&](const CommandEnv&, void*) -> Reply {
        started.store(true);
        while (!release.load()) std::this_thread::yield();
        return Ordered(nullptr);
    });
    wiring.bind_any("softphone_incoming_ids", [](const CommandEnv&, void*) -> Reply { return Ordered("[]"); });
    CommandHarness harness(std::move(wiring));
    auto running = harness.send("softphone_call_control");
    // Shut down only once the first job runs; before that both would still be queued.
    while (!started.load()) std::this_thread::yield();
    auto queued = harness.send("softphone_incoming_ids");
    // Shutdown gets its own thread because the running job ends only when this thread sets
    // release. A shutdown that waits for that job would otherwise block the very thread that has
    // to free it.
    std::thread stopper([&] { harness.host->shutdown(); });
    // The queued job is cancelled at once; the running one finishes.
    const auto cancelled = error_of(queued.wait());
    EXPECT_TRUE(std::regex_match(cancelled, std::regex("task [0-9]+ was cancelled"))) << cancelled;
    // Release comes only after the cancelled reply has been seen, which proves that the
    // cancellation didn't wait for the running job to end.
    release.store(true);
    // The stopper uses the harness by reference, so it must be joined before the harness goes. The
    // destructor then calls shutdown a second time.
    stopper.join();
    EXPECT_EQ(value_of(running.wait()), Ordered(nullptr));
}

// The inbound cycle's three reads answer on the receiving thread when nothing would
// wait, and otherwise on the command thread, in the order they came.
TEST(CommandLanes, TheInboundCycleReadsAnswerAtOnceOnlyWhenNothingWaits) {
    using Who = std::vector<std::pair<std::string, bool>>;  // name, answered on the receiving thread
    // Members are destroyed in reverse order, so the mutex and the lists go before the harness
    // shuts down. Each scenario must therefore wait for all its replies before its Rig leaves
    // scope.
    struct Rig {
        CommandHarness harness{production_wiring()};
        std::mutex mutex;
        Who answered;
        std::vector<std::shared_ptr<ReplySlot>> slots;

        void send(const std::string& name, Json payload = Json::object()) {
            auto slot = std::make_shared<ReplySlot>();
            const auto here = std::this_thread::get_id();
            // The sender's thread id is captured at the call and compared with the thread that
            // runs the responder. Equal ids mean the reply was given inside invoke_handler, before
            // send returned.
            Responder responder([this, slot, name, here](Reply reply) {
                {
                    std::lock_guard lock(mutex);
                    answered.emplace_back(name, std::this_thread::get_id() == here);
                }
                slot->set(std::move(reply));
            });
            invoke_handler(Invocation{name, std::move(payload), responder, harness.app, "main"});
            slots.push_back(slot);
        }
        // Waiting doesn't consume a reply, so this can be called repeatedly, and each call returns
        // everything answered so far.
        Who wait() {
            for (auto& slot : slots) slot->wait();
            std::lock_guard lock(mutex);
            return answered;
        }
    };
    const Json poll{{"timeoutMs", 0}};

    {
        SCOPED_TRACE("nothing waits");
        Rig rig;
        rig.harness.inbound->thread_started.store(true);
        rig.send("softphone_poll_inbound", poll);
        rig.send("softphone_incoming_ids");
        rig.send("softphone_call_control");
        EXPECT_EQ(rig.wait(), (Who{{"softphone_poll_inbound", true},
                                   {"softphone_incoming_ids", true},
                                   {"softphone_call_control", true}}));
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(value_of(rig.slots[i]->wait()), Ordered(i == 0 ? "" : "[]"));
    }
    {
        SCOPED_TRACE("another thread holds the engine mutex");
        Rig rig;
        rig.harness.inbound->thread_started.store(true);
        std::atomic<bool> held{false}, release{false};
        std::thread holder([&] {
            // The holder keeps the guard until release is set, so a read that needs the engine
            // can't finish on the receiving thread without blocking it.
            auto engine = lock_engine(*rig.harness.state);
            held.store(true);
            while (!release.load()) std::this_thread::yield();
        });
        while (!held.load()) std::this_thread::yield();
        rig.send("softphone_incoming_ids");
        rig.send("softphone_poll_inbound", poll);  // behind a queued read, it queues too
        rig.send("softphone_call_control");
        // A reply given on the receiving thread would already be in its slot when send returned,
        // so zero counts here show that all three were queued.
        for (auto& slot : rig.slots) EXPECT_EQ(slot->count(), 0u);
        release.store(true);
        holder.join();
        // The poll was sent second here, so index 1 has the empty string, where the first scenario
        // had it at index 0.
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(value_of(rig.slots[i]->wait()), Ordered(i == 1 ? "" : "[]"));
        EXPECT_EQ(rig.wait(), (Who{{"softphone_incoming_ids", false},
                                   {"softphone_poll_inbound", false},
                                   {"softphone_call_control", false}}));
    }
    {
        SCOPED_TRACE("the page polls, or the list names an ended call");
        Rig rig;
        // An ended call is put straight into the engine's call table. Here thread_started also
        // keeps its default, unlike in the two scenarios above.
        rig.harness.state->core->calls.with([](engine::CallTable& calls) {
            auto record = engine::new_call_snapshot("c9", "1002", engine::CallDirection::inbound, 1);
            record.state = sip::CallState::ended;
            engine::call_table_insert(calls, "c9", std::move(record));
        });
        rig.send("softphone_poll_inbound", poll);
        // Waiting for the poll before sending the next read empties the queue. Otherwise
        // softphone_call_control could be queued merely because the poll was ahead of it, and the
        // ended call would prove nothing.
        const auto first = rig.wait();
        rig.send("softphone_call_control");
        auto all = rig.wait();
        EXPECT_EQ(first, (Who{{"softphone_poll_inbound", false}}));
        EXPECT_EQ(all.back(), std::make_pair(std::string("softphone_call_control"), false));
    }
}

// Passed to every timer callback as its data pointer. The two atomics are shared with the thread
// that runs the dial body, while ticks and sent are touched only by the thread that runs the loop.
struct LoopState {
    CommandHarness* harness;
    GMainLoop* loop;
    int ticks = 0;
    std::atomic<bool> release{false};
    std::atomic<bool> dial_has_lock{false};
    std::vector<std::string> replies;  // main-loop thread only
    std::vector<CommandHarness::Sent> sent;
};

// The shell's main loop, standing in without GTK: a 100 ms timer keeps firing while a
// dial holds the engine lock for 10 s, and the commands behind it answer in order
// once it ends.
TEST(CommandLanes, TheMainLoopStaysResponsiveWhileAnEngineOperationHoldsTheLock) {
    CommandWiring wiring = production_wiring();
    // Declared before the harness because the dial body refers to it, so it must still exist while
    // the harness shuts down.
    LoopState loop_state{};
    wiring.bind<DialArgs>("softphone_dial", [&](const CommandEnv& env, DialArgs&) -> Reply {
        auto engine = lock_engine(required(env.host->engine, "EngineState"));
        loop_state.dial_has_lock.store(true);
        while (!loop_state.release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return Ordered("call-1");
    });
    CommandHarness harness(std::move(wiring));
    loop_state.harness = &harness;
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    loop_state.loop = g_main_loop_new(context, FALSE);

    // GLib takes a plain function pointer, so the callbacks below capture nothing and reach the
    // state through the data argument.
    auto add_timeout = [&](guint ms, GSourceFunc fn) {
        GSource* source = g_timeout_source_new(ms);
        g_source_set_callback(source, fn, &loop_state, nullptr);
        g_source_attach(source, context);
        // Attaching gives the context its own reference, so the creator's reference is dropped
        // here and the source lives until it's removed or the context goes.
        g_source_unref(source);
    };
    add_timeout(100, [](gpointer data) -> gboolean {
        ++static_cast<LoopState*>(data)->ticks;
        return G_SOURCE_CONTINUE;
    });
    add_timeout(10, [](gpointer data) -> gboolean {
        auto& s = *static_cast<LoopState*>(data);
        // The send has to return while the dial is still running. If the body ran on this thread,
        // the loop would stop here and the timer that sets release would never fire.
        s.sent.push_back(s.harness->send("softphone_dial", Json{{"target", "1002"}}));
        // The others go out once the dial holds the lock, however late its pool thread runs.
        while (!s.dial_has_lock.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (const char* name : {"softphone_incoming_ids", "softphone_call_control", "softphone_mic_gain"}) {
            s.sent.push_back(s.harness->send(name));
        }
        return G_SOURCE_REMOVE;
    });
    add_timeout(10'000, [](gpointer data) -> gboolean {
        auto& s = *static_cast<LoopState*>(data);
        // Nothing behind the dial has answered while it held the lock.
        for (std::size_t i = 1; i < s.sent.size(); ++i) EXPECT_EQ(s.sent[i].slot->count(), 0u);
        // Release is set before the loop quits, so the dial can end and the waits after the loop
        // can complete.
        s.release.store(true);
        g_main_loop_quit(s.loop);
        return G_SOURCE_REMOVE;
    });
    g_main_loop_run(loop_state.loop);

    // A loop blocked behind the lock would count none; a loaded machine delays each
    // re-armed tick a little, so the count is only bounded well below the 100 due.
    EXPECT_GE(loop_state.ticks, 50);
    // An assertion that stops the test, because the lines below index up to element 3.
    ASSERT_EQ(loop_state.sent.size(), 4u);
    EXPECT_EQ(value_of(loop_state.sent[0].wait()), Ordered("call-1"));
    EXPECT_EQ(value_of(loop_state.sent[1].wait()), Ordered("[]"));
    EXPECT_EQ(value_of(loop_state.sent[2].wait()), Ordered("[]"));
    EXPECT_EQ(value_of(loop_state.sent[3].wait()), Ordered(100));

    // The context is popped on the thread that pushed it, and before the last reference held here
    // is dropped.
    g_main_loop_unref(loop_state.loop);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
}

// A reply the shell cannot take (its sink fails) is logged; it never unwinds into the
// thread that answers, which would end the host.
TEST(Responder, AReplyThatCannotBeDeliveredIsLoggedNotThrown) {
    auto dir = ::vyn::test::TempDir::make("responder");
    ASSERT_TRUE(dir) << dir.error();
    // The log is looked for under the state directory, so both variables point into the temporary
    // directory and must be in force before the reply is answered.
    runtime::MapEnv env;
    env.set("HOME", dir->path().string());
    env.set("XDG_STATE_HOME", (dir->path() / "state").string());
    runtime::ScopedEnv scoped(env);
    Responder responder([](Reply) { throw std::runtime_error("the page is gone"); });
    EXPECT_NO_THROW(responder.answer(Ordered("value")));
    // The responder counts as answered even though its sink threw, so a failed delivery still uses
    // up the one reply.
    EXPECT_TRUE(responder.answered());
    const auto log = ::vyn::test::read_text_file(dir->path() / "state" / "tech.tovra.softphone" / "logs" / "app.log");
    EXPECT_NE(log.find("WARN reply not delivered: the page is gone"), std::string::npos) << log;
}

}  // namespace
}  // namespace vyn::desktop::commands::test
