#pragma once

#include <span>
#include <string>
#include <vector>

namespace vyn::desktop {

// Whether a scripted lab journey owns the engine: a command-line argument begins
// with "--lab-journey=", "--lab-outbound=" or "--lab-inbound=" (an empty value
// counts).
bool lab_mode_active(std::span<const std::string> args);

// The same for this process's command line (as remembered by main, else read from
// the system).
bool lab_mode_active();

// Main hands the command line over before any thread starts; tests use it to stand
// for a command line.
void remember_command_line(std::vector<std::string> args);

}  // namespace vyn::desktop
