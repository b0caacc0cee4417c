#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace vyn::test {

// Processes whose binary is `exe`, with their command lines (arguments joined by
// spaces). For programs started outside the test's process groups (by the desktop, or
// detached by the program itself), which the test then finds and stops itself.
std::vector<std::pair<pid_t, std::string>> processes_of(const std::filesystem::path& exe);

}  // namespace vyn::test
