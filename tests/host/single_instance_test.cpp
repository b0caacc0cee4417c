#include "desktop/platform/single_instance/single_instance.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <unistd.h>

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

TEST(SocketSingleInstance, AFolderOthersCanWriteIsRefused) {
    auto dir = test::TempDir::make("single-instance");
    ASSERT_TRUE(dir);
    std::filesystem::create_directory(dir->file("shared"));
    std::filesystem::permissions(dir->file("shared"), std::filesystem::perms::all);
    auto instance = make_socket_single_instance(dir->file("shared").string() + "/x-sic");
    auto role = instance->acquire({{"prog"}, "/"}, {});
    ASSERT_FALSE(role);
    EXPECT_NE(role.error().find("is not private to this user"), std::string::npos) << role.error();
    std::filesystem::create_directory_symlink(dir->path(), dir->file("link"));
    auto through_link = make_socket_single_instance(dir->file("link").string() + "/x-sic");
    EXPECT_FALSE(through_link->acquire({{"prog"}, "/"}, {}));
}

TEST(SocketSingleInstance, WithoutARuntimeFolderItUsesAPrivateOne) {
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::string old = saved ? saved : "";
    ::unsetenv("XDG_RUNTIME_DIR");
    const auto path = single_instance_socket_path("tech.tovra.softphone-test");
    if (saved) ::setenv("XDG_RUNTIME_DIR", old.c_str(), 1);
    const auto folder = std::filesystem::path(path).parent_path();
    EXPECT_EQ(folder, std::filesystem::path("/tmp/tech.tovra.softphone-test-" + std::to_string(::getuid())));
    EXPECT_EQ(std::filesystem::status(folder).permissions(), std::filesystem::perms::owner_all);
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace vyn::desktop::platform
