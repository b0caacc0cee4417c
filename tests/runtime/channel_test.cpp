/*
 * Exercises the order, closing, bounded sends, deadlines and aborts of Channel on a
 * single-threaded manual loop. Each helper spawns a coroutine that awaits one channel operation
 * and stores the outcome in a Slot, which the test reads once settle() has run the ready handlers.
 * Where the order of waiters matters, a settle() between two spawns queues the first before the
 * second. Channels and slots are passed by reference, so they must stay alive for as long as a
 * task can use them.
 */
#include "core/runtime/channel.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/runtime/manual_loop.hpp"

namespace vyn::runtime {
namespace {

using namespace std::chrono_literals;

// Results land here so the test can look at them between loop steps.
template <class R>
struct Slot {
    // Empty until the awaited operation returns. For a plain receive R is itself an optional, so
    // an empty outer value means still waiting and an empty inner one means the channel was
    // closed.
    std::optional<R> value;
    // Set when a receive ends with std::system_error, which is how an aborted wait shows itself;
    // value then stays empty.
    bool failed = false;
};

class ChannelTest : public testing::ManualLoop {
  protected:
    template <class T>
    TaskHandle receive_into(Channel<T>& ch, Slot<std::optional<T>>& out) {
        // The lambda captures nothing and takes references as parameters: the closure is a
        // temporary that is gone after this statement, while parameters live in the coroutine
        // frame.
        return spawn(executor(),
                     [](Channel<T>& c, Slot<std::optional<T>>& o) -> asio::awaitable<void> {
                         try {
                             o.value = co_await c.receive();
                         } catch (const std::system_error&) {
                             o.failed = true;
                         }
                     }(ch, out));
    }

    template <class T>
    TaskHandle receive_until_into(Channel<T>& ch, MonotonicClock::time_point deadline,
                                  Slot<std::expected<T, ReceiveError>>& out) {
        return spawn(executor(),
                     [](Channel<T>& c, MonotonicClock::time_point d,
                        Slot<std::expected<T, ReceiveError>>& o) -> asio::awaitable<void> {
                         try {
                             o.value = co_await c.receive_until(d);
                         } catch (const std::system_error&) {
                             o.failed = true;
                         }
                     }(ch, deadline, out));
    }

    template <class T>
    TaskHandle send_into(Channel<T>& ch, T value, Slot<std::expected<void, SendError>>& out) {
        // There is no catch here, so failed is not set for sends. An aborted send shows up as a
        // finished task whose slot is still empty.
        return spawn(executor(),
                     [](Channel<T>& c, T v,
                        Slot<std::expected<void, SendError>>& o) -> asio::awaitable<void> {
                         o.value = co_await c.send(std::move(v));
                     }(ch, std::move(value), out));
    }
};

TEST_F(ChannelTest, ReceiversAreServedInOrderAndValuesKeepTheirOrder) {
    Channel<int> ch;
    Slot<std::optional<int>> first, second;
    auto r1 = receive_into(ch, first);
    settle();
    auto r2 = receive_into(ch, second);
    settle();
    // Three values meet two waiting receivers: 1 and 2 go to them in the order they queued, and 3
    // stays in the buffer for try_receive().
    ASSERT_TRUE(ch.try_send(1));
    ASSERT_TRUE(ch.try_send(2));
    ASSERT_TRUE(ch.try_send(3));
    settle();
    EXPECT_EQ(first.value, std::optional<int>(1));
    EXPECT_EQ(second.value, std::optional<int>(2));
    EXPECT_EQ(ch.try_receive(), std::optional<int>(3));
}

TEST_F(ChannelTest, CloseWakesEveryWaitingReceiverAfterTheBufferIsDrained) {
    Channel<std::string> ch;
    ASSERT_TRUE(ch.try_send("left over"));
    Slot<std::optional<std::string>> drained;
    auto r0 = receive_into(ch, drained);
    settle();
    EXPECT_EQ(drained.value, std::optional<std::string>("left over"));

    // Sized up front, because the coroutines keep references to the elements and a reallocation
    // would leave them dangling.
    std::vector<Slot<std::optional<std::string>>> waiting(3);
    std::vector<TaskHandle> tasks;
    for (auto& slot : waiting) tasks.push_back(receive_into(ch, slot));
    settle();
    for (const auto& slot : waiting) EXPECT_FALSE(slot.value);

    ch.close();
    settle();
    for (const auto& slot : waiting) {
        ASSERT_TRUE(slot.value) << "receiver still waiting after close";
        EXPECT_EQ(*slot.value, std::nullopt);
    }
    EXPECT_EQ(ch.try_send("late"), std::unexpected(SendError::closed));
}

TEST_F(ChannelTest, ValuesSentBeforeCloseAreStillReceived) {
    Channel<int> ch;
    ASSERT_TRUE(ch.try_send(7));
    // Closing keeps what is already buffered: the first receive still gets 7, and the second one
    // sees the end.
    ch.close();
    Slot<std::optional<int>> a, b;
    auto ra = receive_into(ch, a);
    settle();
    auto rb = receive_into(ch, b);
    settle();
    EXPECT_EQ(a.value, std::optional<std::optional<int>>(7));
    // std::in_place builds a filled outer optional holding an empty inner one. A bare nullopt
    // would empty the outer one, which here means still waiting.
    EXPECT_EQ(b.value, std::optional<std::optional<int>>(std::in_place, std::nullopt));
}

TEST_F(ChannelTest, BoundedSendWaitsForRoomInOrder) {
    auto ch = Channel<int>::bounded(1);
    ASSERT_TRUE(ch.try_send(1));
    // The one place is taken, so 99 is refused outright rather than queued, and it does not turn
    // up in the receives below.
    EXPECT_EQ(ch.try_send(99), std::unexpected(SendError::full));
    Slot<std::expected<void, SendError>> s2, s3;
    auto t2 = send_into(ch, 2, s2);
    settle();
    auto t3 = send_into(ch, 3, s3);
    settle();
    EXPECT_FALSE(s2.value);
    EXPECT_FALSE(s3.value);

    // Taking 1 frees the single place for the sender of 2, so the sender of 3 has to wait for the
    // next receive.
    EXPECT_EQ(ch.try_receive(), std::optional<int>(1));
    settle();
    EXPECT_TRUE(s2.value);
    EXPECT_FALSE(s3.value);
    EXPECT_EQ(ch.try_receive(), std::optional<int>(2));
    // There is no settle() since 2 was taken, so the waiting sender's 3 must move into the buffer
    // during that receive, not when its coroutine resumes.
    EXPECT_EQ(ch.try_receive(), std::optional<int>(3));
    settle();
    EXPECT_TRUE(s3.value);
}

TEST_F(ChannelTest, AbortedSenderNeverDeliversItsValue) {
    auto ch = Channel<int>::bounded(1);
    ASSERT_TRUE(ch.try_send(1));
    Slot<std::expected<void, SendError>> aborted, kept;
    auto t1 = send_into(ch, 2, aborted);
    settle();
    auto t2 = send_into(ch, 3, kept);
    settle();
    // The abort must take 2 out of the queue, so that the room freed by receiving 1 goes to the
    // sender of 3.
    t1.abort();
    settle();
    EXPECT_TRUE(t1.is_finished());
    EXPECT_EQ(ch.try_receive(), std::optional<int>(1));
    settle();
    EXPECT_EQ(ch.try_receive(), std::optional<int>(3));
    EXPECT_EQ(ch.try_receive(), std::nullopt);
    EXPECT_FALSE(aborted.value);
    EXPECT_TRUE(kept.value);
}

TEST_F(ChannelTest, CloseFailsWaitingSenders) {
    auto ch = Channel<int>::bounded(1);
    ASSERT_TRUE(ch.try_send(1));
    Slot<std::expected<void, SendError>> s;
    auto t = send_into(ch, 2, s);
    settle();
    ch.close();
    settle();
    ASSERT_TRUE(s.value);
    EXPECT_EQ(*s.value, std::unexpected(SendError::closed));
    // The value buffered before the close can still be read, while 2, whose sender was told
    // closed, is not delivered.
    EXPECT_EQ(ch.try_receive(), std::optional<int>(1));
    EXPECT_EQ(ch.try_receive(), std::nullopt);
}

TEST_F(ChannelTest, ReceiveUntilTellsTimeoutFromCloseFromValue) {
    struct Case {
        const char* name;
        // Acts on the channel or the clock while the receiver is waiting with one second left: the
        // deadline is 5 s away and the loop below has advanced 4 s.
        void (*act)(Channel<int>&, ManualClock&);
        std::expected<int, ReceiveError> expected;
    };
    const Case cases[] = {
        {"deadline passes", [](Channel<int>&, ManualClock& c) { c.advance(5s); },
         std::unexpected(ReceiveError::timed_out)},
        {"closed before the deadline", [](Channel<int>& ch, ManualClock&) { ch.close(); },
         std::unexpected(ReceiveError::closed)},
        {"value before the deadline", [](Channel<int>& ch, ManualClock&) { (void)ch.try_send(4); },
         4},
        // The timer is due and the value arrives before the loop runs either: the
        // value was handed over first and must not be dropped for the timeout.
        {"value racing the deadline",
         [](Channel<int>& ch, ManualClock& c) {
             // This moves the clock without polling the loop, unlike the fixture's advance(), so
             // the timer is due but not yet handled when 5 is sent.
             c.advance(5s);
             (void)ch.try_send(5);
         },
         5},
    };
    for (const auto& c : cases) {
        Channel<int> ch;
        Slot<std::expected<int, ReceiveError>> out;
        auto task = receive_until_into(ch, deadline_after(5s), out);
        settle();
        advance(4s);
        EXPECT_FALSE(out.value) << c.name << ": finished before anything happened";
        c.act(ch, clock);
        settle();
        ASSERT_TRUE(out.value) << c.name;
        EXPECT_EQ(*out.value, c.expected) << c.name;
        // An empty channel afterwards shows that a delivered value was handed over once, with no
        // copy left in the buffer.
        EXPECT_EQ(ch.try_receive(), std::nullopt) << c.name;
    }
}

TEST_F(ChannelTest, ReceiveUntilReturnsBufferedValuesAndClosedAtOnce) {
    Channel<int> ch;
    ASSERT_TRUE(ch.try_send(1));
    ch.close();
    Slot<std::expected<int, ReceiveError>> a, b;
    // The clock does not move in this test, so both results must come without the timer: first the
    // buffered 1, then closed.
    auto ta = receive_until_into(ch, deadline_after(1s), a);
    settle();
    auto tb = receive_until_into(ch, deadline_after(1s), b);
    settle();
    using Result = std::expected<int, ReceiveError>;
    EXPECT_EQ(a.value, std::optional<Result>(1));
    EXPECT_EQ(b.value, std::optional<Result>(std::unexpected(ReceiveError::closed)));
}

TEST_F(ChannelTest, AbortEndsAWaitingReceiveAndLeavesLaterValuesForOthers) {
    Channel<int> ch;
    Slot<std::optional<int>> aborted, other;
    Slot<std::expected<int, ReceiveError>> aborted_until;
    auto t1 = receive_into(ch, aborted);
    // The clock does not reach this deadline, so the abort is what ends the wait.
    auto t2 = receive_until_into(ch, MonotonicClock::time_point::max(), aborted_until);
    settle();
    t1.abort();
    t2.abort();
    settle();
    EXPECT_TRUE(t1.is_finished());
    EXPECT_TRUE(t2.is_finished());
    EXPECT_TRUE(aborted.failed);
    EXPECT_TRUE(aborted_until.failed);

    auto t3 = receive_into(ch, other);
    settle();
    // Had an aborted receiver stayed in the queue, it would take this 8 and the new receiver would
    // go on waiting.
    ASSERT_TRUE(ch.try_send(8));
    settle();
    EXPECT_EQ(other.value, std::optional<std::optional<int>>(8));
}

}  // namespace
}  // namespace vyn::runtime
