#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <memory>

#include "core/engine/engine_core.hpp"
#include "core/engine/inbound_poll.hpp"
#include "core/runtime/block_on.hpp"
#include "core/runtime/caller_loop.hpp"
#include "core/runtime/runtime.hpp"

namespace vyn::engine {

// The process's one engine: its runtime and the shared record. The SIP transport task
// is started at construction and ends by itself once the record is gone.
class SoftphoneEngine {
public:
    explicit SoftphoneEngine(std::size_t threads = 2);
    ~SoftphoneEngine();
    SoftphoneEngine(const SoftphoneEngine&) = delete;
    SoftphoneEngine& operator=(const SoftphoneEngine&) = delete;

    runtime::Runtime& runtime() { return *runtime_; }
    runtime::Runtime& media_runtime() { return *media_runtime_; }
    const SharedEngine& core() const { return core_; }

    // Runs one engine operation on the runtime and blocks the calling (non-runtime)
    // thread until it ends; no time limit.
    template <class T>
    T run(asio::awaitable<T> work) {
        return runtime::block_on(*runtime_, std::move(work));
    }

    // engine_poll_inbound(core(), budget) for a plain thread, with the same results: one
    // message handled at most, the same housekeeping and errors. A host polls for its
    // whole life, mostly idle, so the idle poll must not cost the runtime's workers a
    // wake-up each: on a datagram transport the calling thread itself waits out the
    // budget for the socket to become readable, then runs the poll with no budget left
    // on a loop of its own (CallerLoop), so the read takes a waiting datagram or ends at
    // once, without a timer. A stream keeps the awaited read on the runtime (its framer
    // may already hold the next message, which the socket's readiness would not show),
    // and so does every poll while a test's clock is installed (no real-time waits).
    // A datagram another reader of the socket takes first, or one from a source other
    // than the registrar's, ends the poll early with no message; the host's cycle goes on.
    //
    // Thread safety: the poll's code ran on any worker of the runtime, beside the
    // engine's other tasks, and touches shared state only under the record's and the
    // agent's own locks, so it is as safe on the calling thread, one poll at a time
    // (CallerLoop serialises callers). Whatever it awaits completes back on the calling
    // thread, also I/O on the engine's sockets, whose reactor is the runtime's; the tasks
    // it starts (replies, refreshes, media) are spawned on the record's executors,
    // never on the one it runs on (a new call's media goes to `media_executor`, which
    // this engine always sets), so none is left behind on the loop. The caller may
    // hold its own locks (the desktop holds its engine lock), as it did while waiting
    // on block_on. Not from a runtime worker.
    PollResult poll_inbound(std::chrono::nanoseconds budget);

private:
    // First: every handler of the runtimes that may hold work on it is gone before it.
    runtime::CallerLoop poll_loop_;
    std::unique_ptr<runtime::Runtime> runtime_;
    // One thread for every call's media: a packet, a send tick and an RTCP report of a
    // call are handled where the others are, without waking a second thread.
    std::unique_ptr<runtime::Runtime> media_runtime_;
    SharedEngine core_;
};

}  // namespace vyn::engine
