#include "tests/support/free_port.hpp"
#include "tests/support/peer_process.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <set>
#include <signal.h>
#include <unistd.h>

namespace vyn::test {
namespace {

std::expected<PeerProcess, std::string> shell(const TempDir& dir, const std::string& script) {
    return PeerProcess::spawn(PeerCommand{
        .name = "sh",
        .argv = {"sh", "-c", script},
        .work_dir = dir.path(),
        .log_file = dir.file("sh.log"),
        .env = {{"HARNESS_GREETING", "hello"}},
    });
}

TEST(PeerProcess, CapturesOutputAndExitCodeInItsFolder) {
    auto dir = TempDir::make("sh");
    ASSERT_TRUE(dir) << dir.error();
    auto process = shell(*dir, "echo $HARNESS_GREETING; pwd; echo oops >&2; exit 3");
    ASSERT_TRUE(process) << process.error();
    auto status = process->wait_exit(5000ms);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, 3);
    EXPECT_EQ(process->log(), "hello\n" + dir->path().string() + "\noops\n");
    EXPECT_EQ(process->log_tail(2), dir->path().string() + "\noops\n");
}

// A peer that ignores SIGTERM, and a grandchild it left behind, are both gone after stop().
TEST(PeerProcess, StopKillsAStubbornGroupAfterTheGracePeriod) {
    auto dir = TempDir::make("sh");
    ASSERT_TRUE(dir) << dir.error();
    auto process = shell(*dir, "trap '' TERM; sleep 60 & echo $! > child.pid; echo started; wait");
    ASSERT_TRUE(process) << process.error();
    ASSERT_TRUE(process->wait_for_log("started", 5000ms)) ;
    const pid_t grandchild = std::stoi(read_text_file(dir->file("child.pid")));
    EXPECT_TRUE(process->running());
    EXPECT_EQ(process->stop(200ms), 128 + SIGKILL);
    EXPECT_FALSE(process->running());
    // The grandchild is re-parented; whether anyone reaps it is up to init, so a zombie
    // counts as gone.
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
        const std::string stat = read_text_file("/proc/" + std::to_string(grandchild) + "/stat");
        gone = stat.empty() || stat.find(") Z") != std::string::npos;
        if (!gone) ::usleep(10000);
    }
    EXPECT_TRUE(gone) << "grandchild " << grandchild << " survived";
}

TEST(PeerProcess, WaitingForAReadyLineFailsClearlyWhenThePeerExits) {
    auto dir = TempDir::make("sh");
    ASSERT_TRUE(dir) << dir.error();
    auto process = shell(*dir, "echo 'fatal: cannot bind'; exit 1");
    ASSERT_TRUE(process) << process.error();
    auto ready = process->wait_for_log("ready", 5000ms);
    ASSERT_FALSE(ready);
    EXPECT_NE(ready.error().find("it exited first"), std::string::npos) << ready.error();
    EXPECT_NE(ready.error().find("fatal: cannot bind"), std::string::npos) << ready.error();
}

TEST(PeerProcess, AMissingProgramIsAnErrorNotACrash) {
    auto dir = TempDir::make("missing");
    ASSERT_TRUE(dir) << dir.error();
    auto process = PeerProcess::spawn(PeerCommand{.name = "nothing",
                                                  .argv = {"vyn-no-such-program"},
                                                  .work_dir = dir->path(),
                                                  .log_file = dir->file("log"),
                                                  .env = {}});
    ASSERT_FALSE(process);
    EXPECT_NE(process.error().find("not found"), std::string::npos) << process.error();
}

TEST(FreePort, HandsOutDistinctRunsOfFreePorts) {
    std::set<int> seen;
    for (int i = 0; i < 20; ++i) {
        auto base = free_port(3);
        ASSERT_TRUE(base) << base.error();
        for (int port = *base; port < *base + 3; ++port) EXPECT_TRUE(seen.insert(port).second) << port;
    }
}

TEST(TempDir, RemovesItsFolderWithItsContents) {
    std::filesystem::path path;
    {
        auto dir = TempDir::make("scratch");
        ASSERT_TRUE(dir) << dir.error();
        path = dir->path();
        ASSERT_TRUE(dir->write_file("a.txt", "text"));
        EXPECT_EQ(read_text_file(path / "a.txt"), "text");
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

} // namespace
} // namespace vyn::test
