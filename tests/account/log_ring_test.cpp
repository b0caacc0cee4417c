/*
 * Tests a bounded in-memory log whose lines get a running number, have secret values replaced in
 * the message, and can be read as a snapshot or as JSON without being removed. All tests but the
 * last use a ring of their own. The last goes through free functions that share one ring per
 * process, so it compares against the size found at its start. Appending and reading may overlap
 * between threads.
 */
#include "core/logging/log_ring.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vyn::logging {
namespace {

TEST(CoreLogRing, FirstLineIsSeqZeroAtInfoInMemberOrder) {
    CoreLogRing ring;
    EXPECT_EQ(ring.to_json(), "[]");
    ring.append("tovra_softphone::logging", "verbose logging enabled");
    EXPECT_EQ(ring.to_json(),
              R"([{"seq":0,"level":"info","target":"tovra_softphone::logging","message":"verbose logging enabled"}])");
}

TEST(CoreLogRing, RedactsTheMessageButNeverTheTarget) {
    CoreLogRing ring;
    ring.append("password=target", "password=p \"quoted\"\n");
    // The secret ends at the space, so the quoted word after it survives. The target has the same
    // shape and must come out unchanged.
    EXPECT_EQ(ring.to_json(),
              R"([{"seq":0,"level":"info","target":"password=target","message":"password=[redacted] \"quoted\"\n"}])");
}

TEST(CoreLogRing, KeepsTheLast2000Lines) {
    CoreLogRing ring;
    // This appends 2001 lines, so number 0 drops out. The numbers keep counting and are not
    // reassigned when old lines leave.
    for (int i = 0; i <= 2000; ++i) ring.append("t", "line " + std::to_string(i));
    const auto entries = ring.snapshot();
    ASSERT_EQ(entries.size(), 2000u);
    EXPECT_EQ(entries.front().seq, 1u);
    EXPECT_EQ(entries.front().message, "line 1");
    EXPECT_EQ(entries.back().seq, 2000u);
}

TEST(CoreLogRing, ReadingRemovesNothing) {
    CoreLogRing ring;
    ring.append("t", "a");
    ring.append("t", "b");
    const auto first = ring.to_json();
    EXPECT_EQ(ring.to_json(), first);
    EXPECT_EQ(ring.snapshot().size(), 2u);
}

TEST(CoreLogRing, VerboseFlagDoesNotChangeWhatIsStored) {
    CoreLogRing ring;
    EXPECT_FALSE(ring.verbose());
    ring.append("t", "while quiet");
    ring.set_verbose(true);
    EXPECT_TRUE(ring.verbose());
    ring.append("t", "while verbose");
    EXPECT_EQ(ring.snapshot().size(), 2u);
}

TEST(CoreLogRing, MalformedUtf8StillWritesTheOtherLines) {
    CoreLogRing ring;
    ring.append("t", "ok");
    ring.append("t", "bad \xFF byte");
    // The invalid byte becomes U+FFFD, which is EF BF BD in UTF-8, so one bad line cannot keep the
    // rest from being written.
    EXPECT_EQ(ring.to_json(),
              "[{\"seq\":0,\"level\":\"info\",\"target\":\"t\",\"message\":\"ok\"},"
              "{\"seq\":1,\"level\":\"info\",\"target\":\"t\",\"message\":\"bad \xEF\xBF\xBD byte\"}]");
}

TEST(CoreLogRing, ConcurrentAppendersKeepTheBoundAndUniqueSeqs) {
    CoreLogRing ring;
    constexpr int threads = 8;
    constexpr int per_thread = 600;
    std::vector<std::jthread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([&ring, t] {
            for (int i = 0; i < per_thread; ++i) {
                ring.append("w" + std::to_string(t), "token=s" + std::to_string(i));
                // Reads the ring while other threads are still appending to it.
                if (i % 100 == 0) (void)ring.to_json();
            }
        });
    }
    // Destroying a std::jthread joins it, so all 8 * 600 = 4800 lines are in before the snapshot;
    // without this the snapshot would race the writers.
    writers.clear();

    const auto entries = ring.snapshot();
    ASSERT_EQ(entries.size(), 2000u);
    std::set<std::uint64_t> seqs;
    std::vector<std::uint64_t> last_seq(threads, 0);
    // Number 0 is a valid first number, so a separate flag tells whether a writer already has a
    // line to compare with.
    std::vector<bool> seen(threads, false);
    for (const auto& entry : entries) {
        EXPECT_TRUE(seqs.insert(entry.seq).second) << entry.seq;
        EXPECT_LT(entry.seq, static_cast<std::uint64_t>(threads * per_thread));
        EXPECT_EQ(entry.message, "token=[redacted]");
        const int writer = std::stoi(entry.target.substr(1));
        // Each appender's own lines enter in the order of their numbers.
        if (seen[writer]) {
            EXPECT_GT(entry.seq, last_seq[writer]);
        }
        seen[writer] = true;
        last_seq[writer] = entry.seq;
    }
    EXPECT_EQ(ring.to_json().front(), '[');
}

TEST(CoreLogRing, ProcessRingIsSharedByTheFreeFunctions) {
    const auto before = core_log_ring().snapshot().size();
    append_log_line("tovra_softphone::engine", "microphone gain set to 80%");
    const auto entries = core_log_ring().snapshot();
    // Holds only while the shared ring is below its bound of 2000 lines; at the bound the size
    // would stay the same.
    ASSERT_EQ(entries.size(), before + 1);
    EXPECT_EQ(entries.back().message, "microphone gain set to 80%");
    EXPECT_NE(log_ring_to_json().find("microphone gain set to 80%"), std::string::npos);
    set_verbose_logging(true);
    EXPECT_TRUE(verbose_logging());
    // The flag is shared by the whole process, so it is put back for tests that run later.
    set_verbose_logging(false);
}

}  // namespace
}  // namespace vyn::logging
