#include "desktop/app/app_setup.hpp"

namespace vyn::desktop {

namespace {

constexpr std::string_view kInboundThreadName = "softphone-inbound";

}  // namespace

std::optional<std::string> switch_value(const std::vector<std::string>& args, std::string_view name) {
    const std::string prefix = "--" + std::string(name) + "=";
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i].starts_with(prefix)) return args[i].substr(prefix.size());
    }
    return std::nullopt;
}

std::optional<FatalSetupError> app_setup(SetupSteps& s, const std::vector<std::string>& args,
                                         const runtime::Env& env) {
    auto spawn_required = [&](std::function<void()> body) -> bool {
        return s.spawn_thread(std::string{}, std::move(body));
    };

    s.desktop_setup();

    if (s.has_desktop_integration()) {
        if (args.size() > 1) s.route_incoming_links(std::vector<std::string>(args.begin() + 1, args.end()));
        s.register_open_url_handler();
        if (auto links = s.current_deep_links(); links && !links->empty()) s.route_incoming_links(*links);
        s.spawn_task([&s] { s.ensure_launch_at_login_default(); });
    }

    const auto lab_journey = switch_value(args, "lab-journey");
    if (lab_journey) {
        s.write_stderr("inbound: deferring to --lab-journey thread\n");
    } else if (s.claim_inbound_thread()) {
        // A refused inbound thread is dropped without a word; set-up goes on.
        (void)s.spawn_thread(std::string(kInboundThreadName), [&s] { s.inbound_thread_body(); });
    }

    using LabRun = void (SetupSteps::*)(std::string);
    const std::pair<const char*, LabRun> labs[] = {
        {"lab-journey", &SetupSteps::run_lab_journey},
        {"lab-outbound", &SetupSteps::run_lab_outbound},
        {"lab-inbound", &SetupSteps::run_lab_inbound},
    };
    for (const auto& [name, run] : labs) {
        const auto plan = switch_value(args, name);
        if (!plan) continue;
        // A CI run must never wait for a journey that does not exist.
        if (!spawn_required([&s, run = run, plan = *plan] { (s.*run)(plan); })) {
            return FatalSetupError{std::string(name) + ": failed: failed to spawn thread", 1};
        }
    }

    const auto link_file = env.get("TOVRA_SOFTPHONE_ENROLL_LINK_FILE");
    const auto receipt = env.get("TOVRA_SOFTPHONE_ENROLL_RECEIPT");
    if (link_file && receipt) {
        s.spawn_task([&s, file = *link_file, out = *receipt] { s.lab_enroll_task(file, out); });
    }

    if (!spawn_required([&s] { s.core_log_pump(); })) return FatalSetupError{"failed to spawn thread"};
    s.attach_quality_report_sink();
    if (env.get("TOVRA_SOFTPHONE_UPDATE_E2E") == "1") s.spawn_task([&s] { s.update_e2e_task(); });
    if (!spawn_required([&s] { s.automatic_update_loop(); })) return FatalSetupError{"failed to spawn thread"};
    return std::nullopt;
}

}  // namespace vyn::desktop
