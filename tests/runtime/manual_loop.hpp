#pragma once

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "core/runtime/clock.hpp"
#include "core/runtime/task.hpp"

namespace vyn::runtime::testing {

// A single-threaded loop on a manual clock: the test thread drives everything, so
// each step of a race can be placed exactly.
class ManualLoop : public ::testing::Test {
  protected:
    ManualLoop() { clock.attach(ctx); }
    ~ManualLoop() override { clock.detach(ctx); }

    // Runs every handler that is ready, including timers due on the manual clock.
    void settle() {
        ctx.restart();
        while (ctx.poll() > 0) {
        }
    }

    void advance(MonotonicClock::duration d) {
        clock.advance(d);
        settle();
    }

    asio::any_io_executor executor() { return ctx.get_executor(); }

    ManualClock clock;
    ScopedClock installed{clock};
    asio::io_context ctx;
};

}  // namespace vyn::runtime::testing
