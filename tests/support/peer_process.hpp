#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vyn::test {

using namespace std::chrono_literals;

struct PeerCommand {
    std::string name{};                // for messages: "kamailio", "sipp uas", ...
    std::vector<std::string> argv{};   // argv[0] is looked up in PATH
    std::filesystem::path work_dir{};  // the child's current folder
    std::filesystem::path log_file{};  // stdout and stderr go here (truncated)
    std::vector<std::pair<std::string, std::string>> env{};  // added to / replacing ours
};

// One child process in its own process group, stdin from /dev/null, stdout+stderr to a log
// file. The destructor stops it (SIGTERM to the group, SIGKILL after the grace period,
// then reaps it) and, when the current test has failed, prints the tail of its log.
// A crashed or killed test binary leaves no peer behind: a small guardian process waits
// on a pipe whose only writer is the test process and kills the peer's group when the
// pipe closes.
class PeerProcess {
  public:
    static std::expected<PeerProcess, std::string> spawn(PeerCommand command);

    PeerProcess(PeerProcess&& other) noexcept;
    PeerProcess& operator=(PeerProcess&& other) noexcept;
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    ~PeerProcess();

    const std::string& name() const { return command_.name; }
    pid_t pid() const { return pid_; }
    const std::filesystem::path& log_path() const { return command_.log_file; }

    // True while the child has not exited (does not reap it).
    bool running() const;

    // Waits up to `timeout` for the child to exit on its own. The exit code, or 128+signal
    // when a signal ended it.
    std::expected<int, std::string> wait_exit(std::chrono::milliseconds timeout);

    // Stops the whole group: SIGTERM, then SIGKILL after `grace`. Returns the exit status
    // as wait_exit does. Safe to call twice.
    int stop(std::chrono::milliseconds grace = 3000ms);

    std::string log() const;
    std::string log_tail(std::size_t lines = 40) const;

    // Waits until `probe` returns true, polling every 20 ms. Fails with a text naming
    // `what` when the timeout passes or the child exits first.
    std::expected<void, std::string> wait_until(const std::function<bool()>& probe,
                                                std::chrono::milliseconds timeout,
                                                std::string_view what) const;

    // Waits until the log holds `needle`.
    std::expected<void, std::string> wait_for_log(std::string_view needle,
                                                  std::chrono::milliseconds timeout) const;

    // "<name> <what>: ...\n--- last lines of <log> ---\n..." for failure messages.
    std::string failure_text(std::string_view what) const;

  private:
    PeerProcess(PeerCommand command, pid_t pid, pid_t guardian, int guardian_pipe)
        : command_(std::move(command)),
          pid_(pid),
          guardian_(guardian),
          guardian_pipe_(guardian_pipe) {}
    void release();
    void dismiss_guardian();

    PeerCommand command_;
    pid_t pid_ = -1;
    pid_t guardian_ = -1;
    int guardian_pipe_ = -1;             // write end; owned
    mutable std::optional<int> status_;  // set once reaped
};

}  // namespace vyn::test
