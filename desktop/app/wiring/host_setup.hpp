#pragma once

#include <memory>
#include <string>
#include <vector>

#include "desktop/host_state/host.hpp"
#include "desktop/app/app_setup.hpp"
#include "desktop/platform/shell/window_shell.hpp"

namespace vyn::desktop {

// What the set-up hook starts in the running host, over the Host's parts: the states,
// the event emitter, the notifier and the command host must be made. Without the
// desktop integration (the lab host), desktop set-up shows `main` unless the system
// started the application at login, and there are no links and no launch at login; the
// desktop binary's DesktopHostSetup adds them. Every thread and task gets its own copy
// of the Host's pointer; the object itself must outlive the hook's threads (start-up
// keeps it for the process's life).
class HostSetup : public SetupSteps {
  public:
    HostSetup(std::shared_ptr<Host> host, platform::WindowShell& shell, std::vector<std::string> args);

    bool spawn_thread(std::string name, std::function<void()> body) override;
    void spawn_task(std::function<void()> task) override;
    void write_stderr(std::string_view line) override;
    void desktop_setup() override;
    bool has_desktop_integration() const override { return false; }
    void route_incoming_links(const std::vector<std::string>& links) override;
    void register_open_url_handler() override;
    std::optional<std::vector<std::string>> current_deep_links() override;
    void ensure_launch_at_login_default() override;
    bool claim_inbound_thread() override;
    void inbound_thread_body() override;
    void run_lab_journey(std::string plan) override;
    void run_lab_outbound(std::string plan) override;
    void run_lab_inbound(std::string plan) override;
    void lab_enroll_task(std::string link_file, std::string receipt) override;
    void core_log_pump() override;
    void attach_quality_report_sink() override;
    void update_e2e_task() override;
    void automatic_update_loop() override;

  protected:
    const std::shared_ptr<Host> host_;
    platform::WindowShell& shell_;
    const std::vector<std::string> args_;
};

}  // namespace vyn::desktop
