#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vyn::desktop {

// What the set-up hook starts, each through the facility that owns it. A missing
// facility is a step this build does not have yet; the hook goes on without it.
struct SetupServices {
    // Starts a detached thread; an empty name leaves it unnamed. False when the system
    // refused it.
    std::function<bool(std::string name, std::function<void()> body)> spawn_thread;
    // Runs a task on the shell's worker pool.
    std::function<void(std::function<void()> task)> spawn_task;
    std::function<void(std::string_view line)> write_stderr;

    std::function<void()> desktop_setup;
    // Classifies and handles the deep links of one source (arguments or the plugin's
    // current links).
    std::function<void(const std::vector<std::string>& links)> route_incoming_links;
    std::function<void()> register_open_url_handler;
    std::function<std::optional<std::vector<std::string>>()> current_deep_links;
    std::function<void()> ensure_launch_at_login_default;
    // Swaps InboundState's flag; true when this call set it.
    std::function<bool()> claim_inbound_thread;
    std::function<void()> inbound_thread_body;
    std::function<void(std::string plan)> run_lab_journey;
    std::function<void(std::string plan)> run_lab_outbound;
    std::function<void(std::string plan)> run_lab_inbound;
    std::function<void(std::string link_file, std::string receipt)> lab_enroll_task;
    std::function<void()> core_log_pump;
    std::function<void()> attach_quality_report_sink;
    std::function<void()> update_e2e_task;
    std::function<void()> automatic_update_loop;
};

}  // namespace vyn::desktop
