/*
 * Follows core log entries from the ring into app.log. CorePumpTest drives run_core_log_pump with
 * two callbacks, one that reads the ring under the engine lock and one that takes the place of the
 * wait, so cycles follow each other without real delay. The last tests feed text straight to
 * render_ring_lines, which turns JSON into compact lines, and to CoreLogLines, which remembers
 * earlier lines and returns the new ones.
 */
#include "desktop/logs/pump/core_log_pump.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "desktop/logs/pump/core_log_lines.hpp"
#include "tests/logs/log_folder_fixture.hpp"
#include "tests/support/text_lines.hpp"

namespace vyn::desktop::logs {
namespace {

using vyn::test::lines_of;

// Builds the expected line with its keys in sorted order and no blanks between them. The message
// is inserted as it is, so a caller must pass text that is already escaped for JSON.
std::string core_line(std::uint64_t seq, std::string_view message) {
    return "1700000123 CORE {\"level\":\"info\",\"message\":\"" + std::string(message) + "\",\"seq\":" +
           std::to_string(seq) + ",\"target\":\"vyn::engine\"}";
}

// Runs the pump over a test ring and a stand-in engine lock; each step runs before one
// cycle's read, and the loop ends after the last step's cycle.
class CorePumpTest : public LogFolderTest {
  protected:
    using Step = std::function<void()>;

    void run(const std::vector<Step>& steps) {
        std::size_t next = 0;
        std::vector<std::chrono::seconds> waits;
        // The wait callback runs one step and returns true, which lets the pump do a cycle. Once
        // the steps are used up it returns false and ends the loop, so three steps mean four
        // waits, and each must have asked for 5 seconds.
        run_core_log_pump([&] { return read_ring_under_engine(state_, ring_); },
                          [&](std::chrono::seconds wait) {
                              waits.push_back(wait);
                              if (next == steps.size()) return false;
                              steps[next++]();
                              return true;
                          });
        for (auto wait : waits) EXPECT_EQ(wait, std::chrono::seconds{5});
    }

    void add(int count, std::string_view message = "m") {
        for (int i = 0; i < count; ++i) ring_.append("vyn::engine", message);
    }

    EngineState state_{nullptr, nullptr};
    logging::CoreLogRing ring_;
};

TEST_F(CorePumpTest, WritesNothingWhileVerboseIsOff) {
    run({[&] { add(3); }, [&] { add(2); }});
    EXPECT_EQ(current(), "");
}

TEST_F(CorePumpTest, WritesEachNewEntryOnceInSeqOrder) {
    ring_.set_verbose(true);
    // The empty last step gives a cycle over an unchanged ring, which must not write the entries
    // again.
    run({[&] { add(2, "first"); }, [&] { add(3, "second"); }, [] {}});
    EXPECT_EQ(lines_of(current()), (std::vector<std::string>{core_line(0, "first"), core_line(1, "first"),
                                                               core_line(2, "second"), core_line(3, "second"),
                                                               core_line(4, "second")}));
}

TEST_F(CorePumpTest, MoreThanTheRingBetweenCyclesWritesTheWholeRing) {
    ring_.set_verbose(true);
    // Seq 0 is written in the first cycle. The flood then takes seqs 1 to 2500, of which the ring
    // keeps the newest 2000, so 501 to 2500 are written and 1 to 500 are lost.
    run({[&] { add(1, "old"); }, [&] { add(2500, "flood"); }});
    const auto lines = lines_of(current());
    ASSERT_EQ(lines.size(), 1u + logging::CoreLogRing::default_capacity);
    EXPECT_EQ(lines[0], core_line(0, "old"));
    EXPECT_EQ(lines[1], core_line(501, "flood"));
    EXPECT_EQ(lines.back(), core_line(2500, "flood"));
}

TEST_F(CorePumpTest, VerboseOffThenOnRepeatsNothing) {
    run({[&] {
             ring_.set_verbose(true);
             add(2, "before");
         },
         [&] {
             // Entries added while verbose is off still enter the ring. They are held back, not
             // dropped: seqs 2 and 3 appear ahead of 4 in the first cycle after it is on again.
             ring_.set_verbose(false);
             add(2, "while off");
         },
         [&] {},
         [&] {
             ring_.set_verbose(true);
             add(1, "after");
         }});
    EXPECT_EQ(lines_of(current()), (std::vector<std::string>{core_line(0, "before"), core_line(1, "before"),
                                                               core_line(2, "while off"), core_line(3, "while off"),
                                                               core_line(4, "after")}));
}

TEST_F(CorePumpTest, PoisonedEngineLockSkipsTheCycleAndTheThreadLivesOn) {
    ring_.set_verbose(true);
    // The exception leaves with_lock and poisons the lock, and the step catches it so that it does
    // not travel on into the pump. The lock is still poisoned in the second cycle, so neither "a"
    // nor "b" is written although verbose is on.
    run({[&] {
             add(1, "a");
             try {
                 (void)state_.engine.with_lock([](auto&) { throw std::runtime_error("holder failed"); });
             } catch (const std::runtime_error&) {
             }
         },
         [&] { add(1, "b"); }});
    EXPECT_EQ(current(), "");
}

TEST_F(CorePumpTest, LineFeedInAMessageStaysOnOneLine) {
    ring_.set_verbose(true);
    run({[&] { add(1, "two\nlines"); }});
    // JSON text carries the feed as a backslash and an n, so no raw line feed gets into the line.
    EXPECT_EQ(current(), core_line(0, "two\\nlines") + "\n");
}

TEST(CoreLogLines, RendersCompactSortedObjectsFromTheRingText) {
    struct Case {
        const char* name;
        const char* text;
        std::vector<std::string> lines;
    };
    // An object gives the items of one array member: the second row yields the 1 of b, not the 3
    // of c or the 2 nested in a. The whole text has to parse, so "[1] x" gives nothing, while
    // blanks after the array do no harm.
    const std::vector<Case> cases{
        {"array of entries, keys sorted", R"([{"seq":7, "level":"warn","target":"t","message":"é"}])",
         {R"({"level":"warn","message":"é","seq":7,"target":"t"})"}},
        {"first array member of an object", R"({"b":[1],"a":{"x":[2]},"c":[3]})", {"1"}},
        {"object without arrays", R"({"a":1})", {}},
        {"empty array", "[]", {}},
        {"scalar", "42", {}},
        {"not JSON", "[{", {}},
        {"trailing text", "[1] x", {}},
        {"trailing blanks", "[1] \n", {"1"}},
    };
    for (const auto& c : cases) EXPECT_EQ(render_ring_lines(c.text), c.lines) << c.name;
}

TEST(CoreLogLines, TextThatDoesNotParseForgetsThePreviousLines) {
    CoreLogLines lines;
    // The calls share one object, so their order matters. After "[1,2]" the last line seen is 2,
    // and "[1,2,3]" gives only 3; "[2,3]" ends with that same 3 and gives nothing, even though 1
    // has gone.
    EXPECT_EQ(lines.take_new("[1,2]"), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(lines.take_new("[1,2,3]"), (std::vector<std::string>{"3"}));
    EXPECT_EQ(lines.take_new("[2,3]"), (std::vector<std::string>{}));
    EXPECT_EQ(lines.take_new("not json"), (std::vector<std::string>{}));
    // The documented repetition: with nothing remembered, the whole ring again.
    EXPECT_EQ(lines.take_new("[2,3,4]"), (std::vector<std::string>{"2", "3", "4"}));
    // The remembered last line has left the ring: all of it.
    EXPECT_EQ(lines.take_new("[5,6]"), (std::vector<std::string>{"5", "6"}));
}

}  // namespace
}  // namespace vyn::desktop::logs
