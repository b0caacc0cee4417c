#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace vyn::desktop::platform {

// A program started apart from this process: its own session, stdin from /dev/null,
// signals at their defaults. Never through a shell.
struct DetachedProgram {
    std::filesystem::path executable;
    // Arguments after argv[0] (argv[0] is the executable's path).
    std::vector<std::string> args;
    std::filesystem::path working_directory;  // empty: this process's
    // stdout and stderr go here; -1 keeps this process's.
    int output_fd = -1;
    // Given to the program as descriptor 3; -1 gives none.
    int fd3 = -1;
};

// The started program's pid, or the system's text.
std::expected<int, std::string> spawn_detached(const DetachedProgram& program);

}  // namespace vyn::desktop::platform
