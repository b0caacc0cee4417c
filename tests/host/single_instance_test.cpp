#include "desktop/platform/single_instance/single_instance.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "tests/support/temp_dir.hpp"

namespace vyn::desktop::platform {
namespace {

TEST(SocketSingleInstance, SecondLaunchIsHandedToTheFirst) {
    auto dir = test::TempDir::make("single-instance");
    ASSERT_TRUE(dir);
    const auto path = dir->file("tech.tovra.softphone-sic").string();
    std::mutex m;
    std::condition_variable cv;
    std::optional<SecondLaunch> received;

    auto first = make_socket_single_instance(path);
    auto role = first->acquire({{"prog"}, "/"}, [&](SecondLaunch launch) {
        std::lock_guard lock(m);
        received = std::move(launch);
        cv.notify_all();
    });
    ASSERT_TRUE(role);
    EXPECT_EQ(*role, SingleInstance::Role::primary);

    auto second = make_socket_single_instance(path);
    const SecondLaunch sent{{"prog", "tel:+49 30 1234", "--minimized"}, "/home/u"};
    auto second_role = second->acquire(sent, {});
    ASSERT_TRUE(second_role);
    EXPECT_EQ(*second_role, SingleInstance::Role::forwarded);

    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return received.has_value(); }));
    EXPECT_EQ(received->args, sent.args);
    EXPECT_EQ(received->cwd, sent.cwd);
    // The launcher's binary, read from /proc while it waited: here the test itself.
    EXPECT_EQ(received->peer_executable, std::filesystem::read_symlink("/proc/self/exe").string());
    lock.unlock();

    EXPECT_EQ(running_instance_executable(path),
              std::optional<std::optional<std::string>>(std::filesystem::read_symlink("/proc/self/exe").string()));
    EXPECT_EQ(running_instance_executable(dir->file("nobody-sic").string()), std::nullopt);
}

TEST(SocketSingleInstance, StaleSocketFileIsTakenOver) {
    auto dir = test::TempDir::make("single-instance");
    ASSERT_TRUE(dir);
    const auto path = dir->file("stale-sic").string();
    {
        auto gone = make_socket_single_instance(path);
        ASSERT_TRUE(gone->acquire({{"prog"}, "/"}, {}));
    }
    std::ofstream(path) << "left over";
    auto next = make_socket_single_instance(path);
    auto role = next->acquire({{"prog"}, "/"}, {});
    ASSERT_TRUE(role);
    EXPECT_EQ(*role, SingleInstance::Role::primary);
}

}  // namespace
}  // namespace vyn::desktop::platform
