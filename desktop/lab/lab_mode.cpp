/*
 * Finds the lab switches in an argument list. The overloads without arguments search the process's
 * own command line, which is either handed in through remember_command_line or read from the
 * system at first use, and then kept under a mutex.
 */
#include "desktop/lab/lab_mode.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace vyn::desktop {
namespace {

std::mutex command_line_mutex;
std::optional<std::vector<std::string>> remembered;  // guarded by command_line_mutex

// Arguments in this file each end in a NUL byte, so an empty argument is kept as an empty string.
// A file that can't be opened gives an empty list.
std::vector<std::string> system_command_line() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::string current;
    for (char c : all) {
        if (c == '\0') {
            args.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) args.push_back(std::move(current));
    return args;
}

constexpr std::string_view kJourneySwitch = "--lab-journey=";
constexpr std::string_view kOutboundSwitch = "--lab-outbound=";
constexpr std::string_view kInboundSwitch = "--lab-inbound=";

// The first match wins. A switch with nothing after its equals sign gives an empty string, not
// nothing, so it still turns lab mode on.
std::optional<std::string> switch_value(std::span<const std::string> args, std::string_view prefix) {
    for (const auto& arg : args) {
        if (std::string_view(arg).starts_with(prefix)) return arg.substr(prefix.size());
    }
    return std::nullopt;
}

std::vector<std::string> current_command_line() {
    std::lock_guard lock(command_line_mutex);
    if (!remembered) remembered = system_command_line();
    // Returns a copy, so callers search it without holding the lock.
    return *remembered;
}

}  // namespace

std::optional<std::string> lab_journey_arg(std::span<const std::string> args) {
    return switch_value(args, kJourneySwitch);
}
std::optional<std::string> lab_outbound_arg(std::span<const std::string> args) {
    return switch_value(args, kOutboundSwitch);
}
std::optional<std::string> lab_inbound_arg(std::span<const std::string> args) {
    return switch_value(args, kInboundSwitch);
}

std::optional<std::string> lab_journey_arg() { return lab_journey_arg(current_command_line()); }
std::optional<std::string> lab_outbound_arg() { return lab_outbound_arg(current_command_line()); }
std::optional<std::string> lab_inbound_arg() { return lab_inbound_arg(current_command_line()); }

bool lab_mode_active(std::span<const std::string> args) {
    return lab_journey_arg(args) || lab_outbound_arg(args) || lab_inbound_arg(args);
}

// Only the app journey's switch sets the variable, replacing an earlier value. setenv must not run
// while other threads read the environment, so this belongs before they start.
void prepare_lab_environment(std::span<const std::string> args) {
    if (lab_journey_arg(args)) ::setenv("SOFTPHONE_UDP_ACCEPT_LAB", "1", 1);
}

bool lab_mode_active() { return lab_mode_active(current_command_line()); }

void remember_command_line(std::vector<std::string> args) {
    std::lock_guard lock(command_line_mutex);
    remembered = std::move(args);
}

}  // namespace vyn::desktop
