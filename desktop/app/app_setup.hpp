#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/runtime/env.hpp"

namespace vyn::desktop {

// What the set-up hook starts, each through what owns it. The running host implements
// them (HostSetup), tests over recorders, so the hook's order can be checked. The
// object outlives every thread and task the hook starts.
class SetupSteps {
  public:
    virtual ~SetupSteps() = default;

    // Starts a detached thread; an empty name leaves it unnamed. False when the system
    // refused it.
    virtual bool spawn_thread(std::string name, std::function<void()> body) = 0;
    // Runs a task on the shell's worker pool.
    virtual void spawn_task(std::function<void()> task) = 0;
    virtual void write_stderr(std::string_view line) = 0;

    virtual void desktop_setup() = 0;
    // Deep links and launch at login belong to the desktop integration; a host without
    // it skips the four steps below.
    virtual bool has_desktop_integration() const = 0;
    // Classifies and handles the deep links of one source (arguments or the plugin's
    // current links).
    virtual void route_incoming_links(const std::vector<std::string>& links) = 0;
    virtual void register_open_url_handler() = 0;
    virtual std::optional<std::vector<std::string>> current_deep_links() = 0;
    virtual void ensure_launch_at_login_default() = 0;

    // Swaps InboundState's flag; true when this call set it.
    virtual bool claim_inbound_thread() = 0;
    virtual void inbound_thread_body() = 0;
    virtual void run_lab_journey(std::string plan) = 0;
    virtual void run_lab_outbound(std::string plan) = 0;
    virtual void run_lab_inbound(std::string plan) = 0;
    virtual void lab_enroll_task(std::string link_file, std::string receipt) = 0;
    virtual void core_log_pump() = 0;
    virtual void attach_quality_report_sink() = 0;
    virtual void update_e2e_task() = 0;
    virtual void automatic_update_loop() = 0;
};

// The value of `--<switch>=` among the arguments (program path first), if given.
std::optional<std::string> switch_value(const std::vector<std::string>& args, std::string_view name);

// Raised when a thread the hook must have cannot be started: main writes the message
// and ends the process with the code (a lab journey's failure ends it with 1).
struct FatalSetupError {
    std::string message;
    int exit_code = 101;
};

// Runs once at the shell's ready event, after the main window exists; starts and forgets.
// Returns the fatal error when a required thread could not start.
std::optional<FatalSetupError> app_setup(SetupSteps& steps, const std::vector<std::string>& args,
                                         const runtime::Env& env);

}  // namespace vyn::desktop
