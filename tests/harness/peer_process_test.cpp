#include "tests/support/peer_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <set>
#include <thread>

#include "tests/support/free_port.hpp"
#include "tests/support/owned_fd.hpp"
#include "tests/support/temp_dir.hpp"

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

// Gone, or a zombie waiting for init: a re-parented process is reaped by whoever init is.
bool process_gone(pid_t pid) {
    for (int i = 0; i < 200; ++i) {
        const std::string stat = read_text_file("/proc/" + std::to_string(pid) + "/stat");
        if (stat.empty() || stat.find(") Z") != std::string::npos) return true;
        ::usleep(10000);
    }
    return false;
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
    ASSERT_TRUE(process->wait_for_log("started", 5000ms));
    const pid_t grandchild = std::stoi(read_text_file(dir->file("child.pid")));
    EXPECT_TRUE(process->running());
    EXPECT_EQ(process->stop(200ms), 128 + SIGKILL);
    EXPECT_FALSE(process->running());
    EXPECT_TRUE(process_gone(grandchild)) << "grandchild " << grandchild << " survived";
}

// A test binary that dies without running destructors (a crash, a ctest timeout) must not
// leave its peers' process groups running.
TEST(PeerProcess, PeersDieWithTheProcessThatStartedThem) {
    auto dir = TempDir::make("sh");
    ASSERT_TRUE(dir) << dir.error();
    const pid_t owner = ::fork();
    ASSERT_GE(owner, 0);
    if (owner == 0) {
        auto process = shell(*dir, "sleep 60 & echo $! > child.pid; wait");
        if (!process || !process->wait_for_log("", 1000ms)) ::_exit(1);
        for (int i = 0; i < 500 && read_text_file(dir->file("child.pid")).empty(); ++i)
            ::usleep(10000);
        ::_exit(0);  // no destructors run
    }
    int status = 0;
    ASSERT_EQ(::waitpid(owner, &status, 0), owner);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string pid_text = read_text_file(dir->file("child.pid"));
    ASSERT_FALSE(pid_text.empty());
    EXPECT_TRUE(process_gone(std::stoi(pid_text))) << "peer " << pid_text << " outlived its owner";
}

// Fixtures may start peers from a helper thread; the peer must outlive that thread.
TEST(PeerProcess, OutlivesTheThreadThatStartedIt) {
    auto dir = TempDir::make("sh");
    ASSERT_TRUE(dir) << dir.error();
    std::optional<std::expected<PeerProcess, std::string>> started;
    std::thread([&] { started.emplace(shell(*dir, "echo up; sleep 60")); }).join();
    ASSERT_TRUE(*started) << started->error();
    auto& process = **started;
    ASSERT_TRUE(process.wait_for_log("up", 5000ms));
    EXPECT_FALSE(process.wait_exit(200ms)) << process.log();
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
        for (int port = *base; port < *base + 3; ++port)
            EXPECT_TRUE(seen.insert(port).second) << port;
    }
}

// Run only as the child of the test below, which names the lease file to take its ports
// from and the file to write them to.
TEST(FreePort, DISABLED_ChildTakesPorts) {
    const char* out = std::getenv("VYN_FREE_PORT_CHILD_OUT");
    const char* lease_file = std::getenv("VYN_FREE_PORT_CHILD_LEASES");
    ASSERT_NE(out, nullptr);
    ASSERT_NE(lease_file, nullptr);
    PortLeases leases(lease_file);
    std::string ports;
    for (int i = 0; i < 1500; ++i) {
        auto port = leases.take(1);
        ASSERT_TRUE(port) << port.error();
        ports += std::to_string(*port) + "\n";
    }
    std::ofstream(out) << ports;
}

// Test processes run side by side; a number one of them holds must not be handed to another,
// whose peer would then fail to bind it. A fresh process (not a fork, which would inherit this
// process's own list) takes as many ports as this one holds: by chance alone, about 170 of
// them would collide. Both lease from a file of their own: 3000 numbers scattered over the
// machine's shared file would leave the tests running beside this one no run of ports.
TEST(FreePort, AnotherProcessNeverGetsAPortThisOneHolds) {
    auto dir = TempDir::make("ports");
    ASSERT_TRUE(dir) << dir.error();
    PortLeases leases(dir->file("leases.lock"));
    std::set<int> ours;
    for (int i = 0; i < 1500; ++i) {
        auto port = leases.take(1);
        ASSERT_TRUE(port) << port.error();
        ours.insert(*port);
    }
    auto child = PeerProcess::spawn(PeerCommand{
        .name = "port taker",
        .argv = {std::filesystem::read_symlink("/proc/self/exe").string(),
                 "--gtest_filter=FreePort.DISABLED_ChildTakesPorts", "--gtest_also_run_disabled_tests"},
        .work_dir = dir->path(),
        .log_file = dir->file("child.log"),
        .env = {{"VYN_FREE_PORT_CHILD_OUT", dir->file("ports.txt").string()},
                {"VYN_FREE_PORT_CHILD_LEASES", dir->file("leases.lock").string()}},
    });
    ASSERT_TRUE(child) << child.error();
    auto status = child->wait_exit(60000ms);
    ASSERT_TRUE(status) << status.error();
    ASSERT_EQ(*status, 0) << child->log_tail();
    std::istringstream theirs(read_text_file(dir->file("ports.txt")));
    int taken = 0;
    for (int port; theirs >> port; ++taken) EXPECT_FALSE(ours.contains(port)) << port;
    EXPECT_EQ(taken, 1500);
}

// A process forked from a test that runs on without exec keeps the test's leases after the
// test has ended: the locks belong to the descriptor it inherited. The failure names it.
TEST(FreePort, AFailureNamesWhoHoldsTheLeases) {
    auto dir = TempDir::make("ports");
    ASSERT_TRUE(dir) << dir.error();
    int release[2];
    ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
    pid_t holder = -1;
    {
        OwnedFd leases(::open(dir->file("leases.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_GE(leases.get(), 0);
        struct flock every{};
        every.l_type = F_WRLCK;
        every.l_whence = SEEK_SET;
        every.l_len = 65536;
        ASSERT_EQ(::fcntl(leases.get(), F_OFD_SETLK, &every), 0);
        holder = ::fork();
        ASSERT_GE(holder, 0);
        if (holder == 0) {
            ::close(release[1]);
            char byte;
            while (::read(release[0], &byte, 1) < 0 && errno == EINTR) {
            }
            ::_exit(0);
        }
    }
    ::close(release[0]);
    PortLeases leases(dir->file("leases.lock"));
    auto port = leases.take(21);
    ::close(release[1]);
    ::waitpid(holder, nullptr, 0);
    ASSERT_FALSE(port) << *port;
    EXPECT_NE(port.error().find("free_port: no run of 21 free loopback ports found"), std::string::npos)
        << port.error();
    EXPECT_NE(port.error().find(" 0 overlapping numbers taken in this process"), std::string::npos)
        << port.error();
    EXPECT_EQ(port.error().find(" 0 overlapping numbers leased by another process"), std::string::npos)
        << port.error();
    EXPECT_NE(port.error().find("by pid " + std::to_string(holder) + " ("), std::string::npos)
        << port.error();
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

}  // namespace
}  // namespace vyn::test
