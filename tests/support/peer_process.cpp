#include "tests/support/peer_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <thread>
#include <utility>

#include "tests/support/owned_fd.hpp"
#include "tests/support/temp_dir.hpp"

extern char** environ;

namespace vyn::test {
namespace {

// Daemons such as kamailio live in sbin folders that a user's PATH may lack.
std::optional<std::string> find_executable(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        if (::access(name.c_str(), X_OK) == 0) return name;
        return std::nullopt;
    }
    std::string folders = std::getenv("PATH") ? std::getenv("PATH") : "";
    folders += ":/usr/local/sbin:/usr/sbin:/sbin:/usr/local/bin:/usr/bin:/bin";
    std::istringstream list(folders);
    std::string folder;
    while (std::getline(list, folder, ':')) {
        if (folder.empty()) continue;
        const std::string candidate = folder + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

std::vector<std::string> merged_environment(
    const std::vector<std::pair<std::string, std::string>>& overrides) {
    std::vector<std::string> result;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        const auto key = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& [name, value] : overrides) replaced = replaced || name == key;
        if (!replaced) result.emplace_back(text);
    }
    for (const auto& [name, value] : overrides) result.push_back(name + "=" + value);
    return result;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (auto& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

int decode_status(const siginfo_t& info) {
    return info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
}

}  // namespace

std::expected<PeerProcess, std::string> PeerProcess::spawn(PeerCommand command) {
    if (command.argv.empty()) return std::unexpected(command.name + ": empty command line");
    const auto executable = find_executable(command.argv.front());
    if (!executable) {
        return std::unexpected(command.name + ": " + command.argv.front() +
                               " not found (is its package installed? see scripts/install-deps)");
    }
    OwnedFd log(::open(command.log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (log.get() < 0) {
        return std::unexpected(command.name + ": cannot open " + command.log_file.string() + ": " +
                               std::strerror(errno));
    }
    OwnedFd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (null.get() < 0) return std::unexpected(command.name + ": cannot open /dev/null");

    // Everything the child needs is prepared before fork: only async-signal-safe calls
    // may run between fork and exec in a threaded program.
    std::vector<std::string> arguments = command.argv;
    std::vector<std::string> environment = merged_environment(command.env);
    auto argv = pointers(arguments);
    auto envp = pointers(environment);
    const std::string work_dir = command.work_dir.string();

    const pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(command.name + ": fork failed: " + std::strerror(errno));
    if (pid == 0) {
        ::setpgid(0, 0);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        if (!work_dir.empty() && ::chdir(work_dir.c_str()) != 0) ::_exit(126);
        ::dup2(null.get(), 0);
        ::dup2(log.get(), 1);
        ::dup2(log.get(), 2);
        ::close_range(3, ~0U, 0);
        ::execve(executable->c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    // Also set from this side so that a kill of the group cannot race the child's setpgid.
    ::setpgid(pid, pid);

    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
        PeerProcess orphan(std::move(command), pid, -1, -1);
        return std::unexpected(orphan.name() + ": pipe failed: " + std::strerror(errno));
    }
    const pid_t guardian = ::fork();
    if (guardian == 0) {
        // Only the test process holds the write end; when it goes, for whatever reason,
        // read() returns and the peer's group goes too.
        ::dup2(pipe_ends[0], 0);
        ::close_range(1, ~0U, 0);
        char byte;
        while (::read(0, &byte, 1) < 0 && errno == EINTR) {
        }
        ::kill(-pid, SIGKILL);
        ::_exit(0);
    }
    ::close(pipe_ends[0]);
    if (guardian < 0) {
        ::close(pipe_ends[1]);
        PeerProcess orphan(std::move(command), pid, -1, -1);
        return std::unexpected(orphan.name() + ": fork of its guardian failed");
    }
    return PeerProcess(std::move(command), pid, guardian, pipe_ends[1]);
}

void PeerProcess::dismiss_guardian() {
    // The guardian must be gone before the peer is reaped: afterwards the group id could
    // name someone else's processes.
    if (guardian_ > 0) {
        ::kill(guardian_, SIGKILL);
        ::waitpid(guardian_, nullptr, 0);
        guardian_ = -1;
    }
    if (guardian_pipe_ >= 0) {
        ::close(guardian_pipe_);
        guardian_pipe_ = -1;
    }
}

PeerProcess::PeerProcess(PeerProcess&& other) noexcept
    : command_(std::move(other.command_)),
      pid_(std::exchange(other.pid_, -1)),
      guardian_(std::exchange(other.guardian_, -1)),
      guardian_pipe_(std::exchange(other.guardian_pipe_, -1)),
      status_(other.status_) {}

PeerProcess& PeerProcess::operator=(PeerProcess&& other) noexcept {
    if (this != &other) {
        release();
        command_ = std::move(other.command_);
        pid_ = std::exchange(other.pid_, -1);
        guardian_ = std::exchange(other.guardian_, -1);
        guardian_pipe_ = std::exchange(other.guardian_pipe_, -1);
        status_ = other.status_;
    }
    return *this;
}

PeerProcess::~PeerProcess() { release(); }

void PeerProcess::release() {
    if (pid_ < 0) return;
    stop();
    dismiss_guardian();
    if (::testing::Test::HasFailure()) {
        std::cerr << "--- " << command_.name << " (pid " << pid_ << "), last lines of "
                  << command_.log_file.string() << " ---\n"
                  << log_tail() << "--- end of " << command_.name << " ---\n";
    }
    pid_ = -1;
}

bool PeerProcess::running() const {
    if (pid_ < 0 || status_) return false;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        return false;
    }
    return info.si_pid == 0;
}

std::expected<int, std::string> PeerProcess::wait_exit(std::chrono::milliseconds timeout) {
    if (status_) return *status_;
    if (pid_ < 0) return std::unexpected(command_.name + ": no process");
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            return std::unexpected(command_.name + ": waitid failed: " + std::strerror(errno));
        }
        if (info.si_pid != 0) {
            // The leader is a zombie, so its group id cannot be reused yet: finish off
            // whatever it left behind in the group, then reap it.
            ::kill(-pid_, SIGKILL);
            dismiss_guardian();
            ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED);
            status_ = decode_status(info);
            return *status_;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::unexpected(command_.name + " still running after " +
                                   std::to_string(timeout.count()) + " ms");
        }
        std::this_thread::sleep_for(10ms);
    }
}

int PeerProcess::stop(std::chrono::milliseconds grace) {
    if (status_) return *status_;
    if (pid_ < 0) return -1;
    ::kill(-pid_, SIGTERM);
    if (auto status = wait_exit(grace)) return *status;
    ::kill(-pid_, SIGKILL);
    auto status = wait_exit(5000ms);
    return status ? *status : -1;
}

std::string PeerProcess::log() const { return read_text_file(command_.log_file); }

std::string PeerProcess::log_tail(std::size_t lines) const {
    const std::string text = log();
    std::size_t start = text.size();
    // Skip a final newline so that it does not count as an empty last line.
    std::size_t search = (!text.empty() && text.back() == '\n') ? text.size() - 1 : text.size();
    for (std::size_t seen = 0; seen < lines; ++seen) {
        if (search == 0) {
            start = 0;
            break;
        }
        const std::size_t newline = text.rfind('\n', search - 1);
        if (newline == std::string::npos) {
            start = 0;
            break;
        }
        start = newline + 1;
        search = newline;
    }
    std::string tail = text.substr(std::min(start, text.size()));
    if (!tail.empty() && tail.back() != '\n') tail += '\n';
    return tail;
}

std::expected<void, std::string> PeerProcess::wait_until(const std::function<bool()>& probe,
                                                         std::chrono::milliseconds timeout,
                                                         std::string_view what) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (probe()) return {};
        if (!running())
            return std::unexpected(failure_text(std::string(what) + ": it exited first"));
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::unexpected(failure_text(std::string(what) + ": not within " +
                                                std::to_string(timeout.count()) + " ms"));
        }
        std::this_thread::sleep_for(20ms);
    }
}

std::expected<void, std::string> PeerProcess::wait_for_log(
    std::string_view needle, std::chrono::milliseconds timeout) const {
    return wait_until([&] { return log().find(needle) != std::string::npos; }, timeout,
                      "waiting for \"" + std::string(needle) + "\" in its log");
}

std::string PeerProcess::failure_text(std::string_view what) const {
    return command_.name + " " + std::string(what) + "\n--- last lines of " +
           command_.log_file.string() + " ---\n" + log_tail();
}

}  // namespace vyn::test
