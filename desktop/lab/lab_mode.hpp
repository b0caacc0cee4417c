#pragma once

#include <optional>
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

// The value of the first argument (program path included) that begins with the
// switch, case-sensitive; an empty value counts. Later ones are never looked at.
std::optional<std::string> lab_journey_arg(std::span<const std::string> args);
std::optional<std::string> lab_outbound_arg(std::span<const std::string> args);
std::optional<std::string> lab_inbound_arg(std::span<const std::string> args);

// The same for this process's command line.
std::optional<std::string> lab_journey_arg();
std::optional<std::string> lab_outbound_arg();
std::optional<std::string> lab_inbound_arg();

// Run by main before any thread starts: under --lab-journey= the process accepts
// lab UDP peers (SOFTPHONE_UDP_ACCEPT_LAB=1). Setting it later would race with every
// thread that reads the environment.
void prepare_lab_environment(std::span<const std::string> args);

// Main hands the command line over before any thread starts; tests use it to stand
// for a command line.
void remember_command_line(std::vector<std::string> args);

}  // namespace vyn::desktop
