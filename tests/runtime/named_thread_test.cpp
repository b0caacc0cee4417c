/*
 * Checks that a thread keeps its full name inside the program while the kernel gets at most 15
 * bytes of it, and that NamedThread stops and joins its thread when destroyed. What a thread
 * writes is read by the test after the join or through a future, which keeps the accesses ordered.
 */
#include "core/runtime/named_thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <asio/post.hpp>
#include <future>
#include <string>

#include "core/runtime/runtime.hpp"

namespace vyn::runtime {
namespace {

std::string kernel_name_of_this_thread() {
    // Larger than the 16 bytes, terminator included, that Linux keeps for a thread name, so the
    // helper itself cuts nothing.
    char buffer[64] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    return buffer;
}

TEST(KernelThreadName, CutsAtFifteenBytesOnACharacterBoundary) {
    struct Case {
        std::string full;
        std::string kernel;
    };
    // The limit counts bytes: after the 14 bytes of "softphone-lab-" a two-byte character would
    // end at 16 and is dropped whole, while after the 13 bytes of "softphone-lab" it ends at 15
    // and is kept.
    const Case cases[] = {
        {"", ""},
        {"softphone-rt-0", "softphone-rt-0"},
        {"exactly-15-byte", "exactly-15-byte"},
        {"softphone-inbound", "softphone-inbou"},
        // "é" is two bytes; byte 15 would split it.
        {"softphone-lab-\xC3\xA9t\xC3\xA9", "softphone-lab-"},
        {"softphone-lab\xC3\xA9t\xC3\xA9", "softphone-lab\xC3\xA9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kernel_thread_name(c.full), c.kernel) << c.full;
        EXPECT_LE(kernel_thread_name(c.full).size(), 15u);
    }
}

TEST(NamedThreadTest, KeepsTheFullNameAndGivesTheKernelTheShortOne) {
    std::string full, kernel;
    {
        NamedThread t("softphone-inbound-bridge", [&] {
            full = std::string(current_thread_name());
            kernel = kernel_name_of_this_thread();
        });
        EXPECT_EQ(t.name(), "softphone-inbound-bridge");
    }
    EXPECT_EQ(full, "softphone-inbound-bridge");
    EXPECT_EQ(kernel, "softphone-inbou");
}

TEST(NamedThreadTest, DestructorRequestsStopAndJoins) {
    std::promise<void> started;
    bool saw_stop = false;
    {
        NamedThread t("stopper", [&](std::stop_token stop) {
            started.set_value();
            while (!stop.stop_requested()) std::this_thread::yield();
            saw_stop = true;
        });
        // Waits until the body runs, so the destructor meets a live loop. That loop ends on a stop
        // request alone, so joining without one would hang.
        started.get_future().wait();
    }
    EXPECT_TRUE(saw_stop);
}

TEST(NamedThreadTest, RuntimeWorkersAreNumbered) {
    Runtime rt(1);
    std::promise<std::string> name;
    asio::post(rt.context(), [&] {
        name.set_value(std::string(current_thread_name()) + "|" + kernel_name_of_this_thread());
    });
    // Workers are numbered from 0, and this name has 14 bytes, so the kernel's copy is not cut.
    EXPECT_EQ(name.get_future().get(), "softphone-rt-0|softphone-rt-0");
}

}  // namespace
}  // namespace vyn::runtime
