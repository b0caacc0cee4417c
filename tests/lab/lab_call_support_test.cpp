/*
 * Tests the helpers the lab journeys share: finding an inbound call in a JSON list, writing UTC
 * times, waiting for a call id, building JSON texts, reading counters, printing media samples and
 * guarding the final receipt. Many checks are tables of input and expected result. Where time
 * matters, a manual clock is installed for the scope of the test, so ten seconds pass without real
 * waiting. Sleep, write and exit are handed in as functions, which lets a test see how they are
 * called. Only the exit timer test runs real threads.
 */
#include "desktop/lab/journeys/lab_call_support.hpp"

#include <atomic>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "core/runtime/clock.hpp"

namespace vyn::desktop::lab {
namespace {

using namespace std::chrono_literals;

TEST(LabCallSupport, FindInboundCall) {
    struct Case {
        const char* what;
        std::string list;
        std::optional<InboundCall> found;
    };
    // The first inbound record in a usable state wins, and its flag is false for ringing or
    // incoming and true for active or held. Outbound records, other states and entries that are
    // not objects are passed over. An inbound record without a text state or without a call id
    // ends the search with nothing, even when a good record follows it.
    const std::vector<Case> cases = {
        {"one outbound call", R"([{"callId":"o1","direction":"outbound","state":"ringing"}])", std::nullopt},
        {"ringing before active",
         R"([{"callId":"a","direction":"inbound","state":"ringing"},{"callId":"b","direction":"inbound","state":"active"}])",
         InboundCall{"a", false}},
        {"incoming", R"([{"callId":"i","direction":"inbound","state":"incoming"}])", InboundCall{"i", false}},
        {"records holding a held call", R"({"records":[{"callId":"h","direction":"inbound","state":"held"}]})",
         InboundCall{"h", true}},
        {"records holding an object", R"({"records":{"callId":"h","direction":"inbound","state":"held"}})", std::nullopt},
        {"ended, idle and dialing are skipped",
         R"([{"callId":"e","direction":"inbound","state":"ended"},{"callId":"i","direction":"inbound","state":"idle"},
             {"callId":"d","direction":"inbound","state":"dialing"},{"callId":"x","direction":"inbound","state":"active"}])",
         InboundCall{"x", true}},
        {"no state ends the search",
         R"([{"callId":"s","direction":"inbound"},{"callId":"x","direction":"inbound","state":"ringing"}])", std::nullopt},
        {"state not a string ends the search",
         R"([{"callId":"s","direction":"inbound","state":1},{"callId":"x","direction":"inbound","state":"ringing"}])",
         std::nullopt},
        {"no call id ends the search",
         R"([{"direction":"inbound","state":"ringing"},{"callId":"x","direction":"inbound","state":"ringing"}])",
         std::nullopt},
        {"direction must be exactly inbound",
         R"([{"callId":"u","direction":"Inbound","state":"ringing"},5,{"callId":"x","direction":"inbound","state":"ringing"}])",
         InboundCall{"x", false}},
        {"not JSON", "[", std::nullopt},
        {"a number", "7", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(find_inbound_call(c.list), c.found) << c.what;
}

TEST(LabCallSupport, UtcText) {
    using namespace std::chrono;
    struct Case {
        runtime::WallTime time;
        const char* text;
    };
    // Fractions of a second are cut off, not rounded: 23:59:59.999 stays at second 59 and does not
    // roll over into March. Times before 1970 are held at the epoch.
    const std::vector<Case> cases = {
        {sys_days{2024y / February / 29} + 23h + 59min + 59s + 999ms, "2024-02-29T23:59:59Z"},
        {sys_days{2027y / January / 1}, "2027-01-01T00:00:00Z"},
        {sys_days{2026y / February / 28} + 9h + 5min + 7s, "2026-02-28T09:05:07Z"},
        {sys_days{1969y / December / 31} + 23h, "1970-01-01T00:00:00Z"},
        {runtime::WallTime{}, "1970-01-01T00:00:00Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(utc_text(c.time), c.text) << c.text;

    // One instant is read in two ways: the text drops the 234 ms and shows second 1, while the
    // millisecond value keeps them and ends in 1234.
    runtime::ManualClock clock(runtime::MonotonicClock::time_point{}, sys_days{2024y / February / 29} + 1234ms);
    // The clock is declared first so that it outlives the guard that installs it.
    runtime::ScopedClock installed(clock);
    EXPECT_EQ(utc_now_text(), "2024-02-29T00:00:01Z");
    EXPECT_EQ(unix_millis_now(), 1709164801234u);
    clock.set_wall(sys_days{1960y / January / 1});
    // The result is unsigned, so a time before 1970 has to become 0 and not wrap round to a huge
    // value.
    EXPECT_EQ(unix_millis_now(), 0u);
}

TEST(LabCallSupport, WaitCallIdGivesUpAfterTenSecondsOnTheClock) {
    using namespace std::chrono;
    runtime::ManualClock clock(runtime::MonotonicClock::time_point{}, sys_days{2026y / March / 1});
    runtime::ScopedClock installed(clock);
    asio::io_context io;
    // No call is ever placed on this core, so no id turns up and the wait has to run to its limit.
    auto core = std::make_shared<engine::EngineCore>(io.get_executor());
    int sleeps = 0;
    const auto text = wait_call_id_utc(core, [&](milliseconds pause) {
        EXPECT_EQ(pause, 2ms);
        ++sleeps;
        // The sleep function moves the clock itself. Without this step the deadline would never
        // come and the loop would not end.
        clock.advance(pause);
    });
    // 10 s divided into pauses of 2 ms makes 5000 sleeps.
    EXPECT_EQ(sleeps, 5000);
    // The text is the time of giving up, start plus ten seconds, not the time the wait began.
    EXPECT_EQ(text, "2026-03-01T00:00:10Z");
    EXPECT_EQ(core.use_count(), 1);  // the routine gave its reference back
}

TEST(LabCallSupport, JsonPairsAndArrays) {
    EXPECT_EQ(json_pair_text(std::nullopt, std::nullopt), "[null,null]");
    // Object keys come out sorted, so b before a in the input is written as a before b.
    EXPECT_EQ(json_pair_text(nlohmann::json::parse(R"({"b":1,"a":[true]})"), std::nullopt), R"([{"a":[true],"b":1},null])");
    EXPECT_EQ(json_parse_array(R"([1,{"a":2}])")->size(), 2u);
    EXPECT_FALSE(json_parse_array(R"({"a":2})"));
    // The array is complete at column 2, and the stray x after the space stands at column 4.
    EXPECT_EQ(json_parse_array("[] x").error(), "trailing characters at line 1 column 4");
    // The text is well formed, but 200 levels of nesting are more than the parser accepts.
    EXPECT_FALSE(json_parse_array(std::string(200, '[') + std::string(200, ']')));
    EXPECT_EQ(audio_start_error_text("device busy"), "audio start: device busy");
}

TEST(LabCallSupport, CountersAreNonNegativeIntegersElseZero) {
    const auto value = nlohmann::json::parse(
        R"({"a":5,"neg":-1,"frac":1.5,"text":"7","nul":null,"big":18446744073709551615})");
    EXPECT_EQ(counter_member(value, "a"), 5u);
    // A negative number, a fraction, a number held as text, null and an absent member all count as
    // 0, so a caller needs no error path.
    for (const char* name : {"neg", "frac", "text", "nul", "missing"}) EXPECT_EQ(counter_member(value, name), 0u) << name;
    // The largest 64-bit unsigned value survives exactly, which it would not if it went through a
    // double.
    EXPECT_EQ(counter_member(value, "big"), 18446744073709551615u);
}

TEST(LabCallSupport, MediaProbePrintsOnlyWhenACounterChanges) {
    std::vector<std::string> lines;
    const WriteLine write = [&](std::string_view line) { lines.emplace_back(line); };
    // Carries the last printed counters from one call to the next. Being empty at first is what
    // makes the first probe print.
    std::optional<MediaSample> last;
    audio::CaptureTiming capture;
    capture.frames_produced = 9;
    capture.frames_pushed = 8;
    capture.frames_rejected = 1;
    const std::string stats = R"({"packets_sent":3,"packets_received":2,"tx_frames":5,"tx_silence_frames":1})";

    // The first probe always prints; the same counters again print nothing.
    EXPECT_TRUE(media_probe_sample(stats, capture, last, 120ms, write));
    EXPECT_TRUE(media_probe_sample(stats, capture, last, 620ms, write));
    // One capture counter changes: printed again.
    capture.frames_pushed = 9;
    EXPECT_TRUE(media_probe_sample(stats, capture, last, 1120ms, write));
    // No capture statistics: zeros, printed since they differ; odd packet values count 0.
    EXPECT_TRUE(media_probe_sample(R"({"packets_sent":-4,"packets_received":2.5,"tx_frames":"5"})", std::nullopt,
                                   last, -5ms, write));
    // Not JSON: nothing, and the last sample stays.
    EXPECT_FALSE(media_probe_sample("", capture, last, 2000ms, write));
    // Five calls give three lines. The repeat at 620 ms is missing because time alone is not a
    // change, the -5 ms probe is shown as t+0ms, and the unreadable statistics add nothing.
    EXPECT_THAT(lines,
                ::testing::ElementsAre(
                    "lab-inbound: t+120ms sent=3 recv=2 tx_frames=5 silence=1 capture_produced=9 capture_pushed=8 "
                    "capture_rejected=1\n",
                    "lab-inbound: t+1120ms sent=3 recv=2 tx_frames=5 silence=1 capture_produced=9 capture_pushed=9 "
                    "capture_rejected=1\n",
                    "lab-inbound: t+0ms sent=0 recv=0 tx_frames=0 silence=0 capture_produced=0 capture_pushed=0 "
                    "capture_rejected=0\n"));
    EXPECT_EQ(last, (MediaSample{0, 0, 0, 0, 0, 0, 0}));
}

// The exit timer waits for a final receipt being written, so a receipt is never cut
// short: the file holds either the earlier receipt or the whole final one.
TEST(LabCallSupport, ExitTimerWaitsForTheFinalReceiptWrite) {
    std::atomic<bool> writing{false};
    std::atomic<bool> written{false};
    std::atomic<bool> exited_while_writing{false};
    std::atomic<bool> exited{false};
    std::thread writer([&] {
        std::lock_guard lock(final_receipt_mutex());
        writing = true;
        std::this_thread::sleep_for(200ms);  // a slow write, held inside the lock
        written = true;
    });
    while (!writing) std::this_thread::yield();
    // Started only once the writer is known to hold the mutex. Otherwise the timer could take the
    // lock first and the test would prove nothing.
    std::thread timer([&] {
        // The pause function checks the requested length and returns at once, so the timer comes
        // to the mutex while the 200 ms write still runs.
        lab_exit_timer([](std::chrono::milliseconds pause) { EXPECT_EQ(pause, 10s); },
                       [&] {
                           // Stands in for ending the process. The writer sets written before it
                           // lets go of the lock, so reading false here would mean that the exit
                           // did not wait.
                           exited_while_writing = !written.load();
                           exited = true;
                       });
    });
    writer.join();
    timer.join();
    EXPECT_TRUE(exited);
    EXPECT_FALSE(exited_while_writing);
}

}  // namespace
}  // namespace vyn::desktop::lab
