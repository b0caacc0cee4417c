/*
 * Starts a program in a session of its own with posix_spawn, setting up its descriptors, folder
 * and signals without changing those of this process. The descriptors to hand over are first
 * copied to high numbers, then file actions move the copies to 0 through 3 in the child, and
 * attributes reset its signal state. The argument list is built last, and a failure at any checked
 * step comes back as the system's text.
 */
#include "desktop/platform/updater/detached_spawn.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "desktop/platform/software_gl/software_gl.hpp"
#include "desktop/platform/updater/unique_fd.hpp"

namespace vyn::desktop::platform {

namespace {

// Ties the init and destroy calls of the file-action list to a scope, so leaving the function by
// either return releases it. It cannot be copied, because two owners would destroy the same list.
class SpawnActions {
  public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_{};
};

class SpawnAttributes {
  public:
    SpawnAttributes() { posix_spawnattr_init(&attributes_); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &attributes_; }

  private:
    posix_spawnattr_t attributes_{};
};

// A copy above the standard descriptors, so each dup2 below moves a descriptor to a
// slot it does not already hold (dup2 onto itself would keep close-on-exec).
std::expected<UniqueFd, std::string> lifted(int fd) {
    // The lowest free number from 10 up is taken. A descriptor that already is 3 becomes, say, 10,
    // and dup2(10, 3) then gives the child a 3 without close-on-exec.
    UniqueFd copy(fcntl(fd, F_DUPFD_CLOEXEC, 10));
    if (!copy) return std::unexpected(std::string(std::strerror(errno)));
    return copy;
}

}  // namespace

std::expected<int, std::string> spawn_detached(const DetachedProgram& program) {
    UniqueFd null_in(open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!null_in) return std::unexpected(std::string(std::strerror(errno)));
    auto in = lifted(null_in.get());
    if (!in) return std::unexpected(in.error());
    UniqueFd out;
    if (program.output_fd >= 0) {
        auto copy = lifted(program.output_fd);
        if (!copy) return std::unexpected(copy.error());
        out = std::move(*copy);
    }
    UniqueFd third;
    if (program.fd3 >= 0) {
        auto copy = lifted(program.fd3);
        if (!copy) return std::unexpected(copy.error());
        third = std::move(*copy);
    }

    SpawnActions actions;
    // The child carries the actions out in the order they are added. The dup2 targets stay open
    // across exec, while the high copies close there by their flag.
    posix_spawn_file_actions_adddup2(actions.get(), in->get(), 0);
    if (out) {
        posix_spawn_file_actions_adddup2(actions.get(), out.get(), 1);
        posix_spawn_file_actions_adddup2(actions.get(), out.get(), 2);
    }
    if (third) posix_spawn_file_actions_adddup2(actions.get(), third.get(), 3);
    if (!program.working_directory.empty()) {
        posix_spawn_file_actions_addchdir_np(actions.get(), program.working_directory.c_str());
    }

    SpawnAttributes attributes;
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    // Blocked and ignored signals would otherwise be inherited through exec. The empty mask blocks
    // nothing, and the full set puts signals back to their default action.
    posix_spawnattr_setsigmask(attributes.get(), &none);
    posix_spawnattr_setsigdefault(attributes.get(), &all);
    // The mask and the default set take effect only with their flags named here;
    // POSIX_SPAWN_SETSID makes the new session.
    posix_spawnattr_setflags(attributes.get(),
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // argv points into these strings, so the list must be complete before the pointers are taken
    // and must live until posix_spawn returns.
    std::vector<std::string> words;
    words.reserve(program.args.size() + 1);
    words.push_back(program.executable.string());
    words.insert(words.end(), program.args.begin(), program.args.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    // The app this process starts again decides about GL afresh, as any start does.
    ChildEnvironment environment;

    pid_t pid = 0;
    const int failed = posix_spawn(&pid, program.executable.c_str(), actions.get(),
                                   attributes.get(), argv.data(), environment.envp());
    // posix_spawn returns its error number and need not set errno, so the text is made from the
    // result.
    if (failed != 0) return std::unexpected(std::string(std::strerror(failed)));
    return static_cast<int>(pid);
}

}  // namespace vyn::desktop::platform
