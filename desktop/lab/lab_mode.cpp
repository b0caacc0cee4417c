#include "desktop/lab/lab_mode.hpp"

#include <array>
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

}  // namespace

bool lab_mode_active(std::span<const std::string> args) {
    constexpr std::array<std::string_view, 3> switches{"--lab-journey=", "--lab-outbound=", "--lab-inbound="};
    for (const auto& arg : args) {
        for (auto prefix : switches) {
            if (std::string_view(arg).starts_with(prefix)) return true;
        }
    }
    return false;
}

bool lab_mode_active() {
    std::vector<std::string> args;
    {
        std::lock_guard lock(command_line_mutex);
        if (!remembered) remembered = system_command_line();
        args = *remembered;
    }
    return lab_mode_active(args);
}

void remember_command_line(std::vector<std::string> args) {
    std::lock_guard lock(command_line_mutex);
    remembered = std::move(args);
}

}  // namespace vyn::desktop
