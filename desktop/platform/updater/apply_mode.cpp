/*
 * Carries an ApplyPlan across a process start as a flat argument list and runs it on the far side.
 * The builder and the parser rely on one fixed word order, so a change to one needs the same
 * change in the other. The run function parses the list, waits on descriptor 3 for end of file,
 * and only then lets apply_update touch the installation, with its log lines going to stderr.
 */
#include "desktop/platform/updater/apply_mode.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

namespace vyn::desktop::platform {

namespace {

constexpr int kWaitFd = 3;
constexpr std::size_t kFixedWords = 9;  // switch, seven values, "--"

void wait_for_end_of_file(int fd) {
    char buffer[64];
    for (;;) {
        // Bytes that arrive are dropped; what counts is the 0 that read gives once the last write
        // end is closed. A signal merely repeats the read.
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0) return;
        if (got < 0 && errno != EINTR) return;
    }
}

}  // namespace

std::vector<std::string> apply_mode_args(const ApplyPlan& plan) {
    std::vector<std::string> args{std::string(kApplyModeSwitch),
                                  plan.app_root.string(),
                                  plan.package.string(),
                                  plan.version,
                                  plan.relaunch ? "relaunch" : "no-relaunch",
                                  plan.working_directory.string(),
                                  plan.previous_executable.string(),
                                  plan.downloaded_file.string(),
                                  "--"};
    args.insert(args.end(), plan.args.begin(), plan.args.end());
    return args;
}

std::optional<ApplyPlan> parse_apply_mode_args(const std::vector<std::string>& args,
                                               std::string_view identifier) {
    // With argv[0] in front the fixed words fill indexes 1 to 9, so the list needs at least 10
    // entries. The size test must stay first, as it guards the reads of args[1] and args[9].
    if (args.size() < 1 + kFixedWords || args[1] != kApplyModeSwitch || args[9] != "--")
        return std::nullopt;
    if (args[5] != "relaunch" && args[5] != "no-relaunch") return std::nullopt;
    ApplyPlan plan;
    plan.app_root = args[2];
    plan.package = args[3];
    plan.identifier = std::string(identifier);
    plan.version = args[4];
    plan.relaunch = args[5] == "relaunch";
    plan.working_directory = args[6];
    plan.previous_executable = args[7];
    plan.downloaded_file = args[8];
    plan.args.assign(args.begin() + 10, args.end());
    if (!plan.app_root.is_absolute() || !plan.package.is_absolute()) return std::nullopt;
    // An empty path means there is no download to remove, so it passes; a relative one would
    // depend on the folder this process was started in.
    if (!plan.downloaded_file.empty() && !plan.downloaded_file.is_absolute()) return std::nullopt;
    return plan;
}

std::optional<int> run_apply_mode(const std::vector<std::string>& args,
                                  std::string_view identifier) {
    if (args.size() < 2 || args[1] != kApplyModeSwitch) return std::nullopt;
    auto plan = parse_apply_mode_args(args, identifier);
    if (!plan) {
        std::fputs("malformed apply command\n", stderr);
        // The switch was there, so this must not go on as a normal start; 2 stays apart from the 0
        // and 1 of apply_update.
        return 2;
    }
    // Whatever else the old process let through must not reach the relaunched one.
    ::close_range(kWaitFd + 1, UINT_MAX, 0);
    wait_for_end_of_file(kWaitFd);
    ::close(kWaitFd);
    return apply_update(*plan, [](std::string_view line) {
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fputc('\n', stderr);
        std::fflush(stderr);
    });
}

}  // namespace vyn::desktop::platform
