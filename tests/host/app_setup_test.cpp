/*
 * Runs app_setup and on_run_event against recording implementations of their step interfaces and
 * checks what was called and in which order. Recorder adds a text entry to `steps` for each
 * action, and the tests compare the whole list, look for single entries or count them. Thread
 * bodies and tasks run inline on the caller's thread, so whatever a body records comes straight
 * after the entry for its thread. No test here depends on timing for that reason.
 */
#include "desktop/app/app_setup.hpp"
#include "desktop/app/run_events.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

namespace vyn::desktop {
namespace {

// Records what the hook starts, in order; threads and tasks are not run.
struct Recorder final : SetupSteps {
    std::vector<std::string> steps;
    bool inbound_claimed = false;
    // Makes spawn_thread return false without running the body, as if the system had refused the
    // thread.
    bool refuse_threads = false;

    bool spawn_thread(std::string name, std::function<void()> body) override {
        // Recorded before the refusal is looked at, so a refused thread still leaves its entry. A
        // thread started without a name shows up as "thread <unnamed>".
        steps.push_back("thread " + (name.empty() ? std::string("<unnamed>") : name));
        if (!refuse_threads) body();
        return !refuse_threads;
    }
    void spawn_task(std::function<void()> task) override {
        steps.push_back("task");
        task();
    }
    void write_stderr(std::string_view line) override { steps.push_back("stderr " + std::string(line)); }
    void desktop_setup() override { steps.push_back("desktop_setup"); }
    bool has_desktop_integration() const override { return true; }
    void route_incoming_links(const std::vector<std::string>& links) override {
        std::string all;
        for (const auto& l : links) all += " " + l;
        steps.push_back("links" + all);
    }
    void register_open_url_handler() override { steps.push_back("open-url handler"); }
    // Differs from the "tel:200" that a test passes as an argument, so the two sources of links
    // can be told apart in `steps`.
    std::optional<std::vector<std::string>> current_deep_links() override {
        return std::optional<std::vector<std::string>>({"tel:100"});
    }
    void ensure_launch_at_login_default() override { steps.push_back("launch at login"); }
    // The exchange returns the old flag, so the first call gives true and later calls on the same
    // Recorder give false.
    bool claim_inbound_thread() override { return !std::exchange(inbound_claimed, true); }
    void inbound_thread_body() override { steps.push_back("inbound body"); }
    void run_lab_journey(std::string plan) override { steps.push_back("lab-journey " + plan); }
    void run_lab_outbound(std::string plan) override { steps.push_back("lab-outbound " + plan); }
    void run_lab_inbound(std::string plan) override { steps.push_back("lab-inbound " + plan); }
    void lab_enroll_task(std::string file, std::string receipt) override {
        steps.push_back("enroll [" + file + "] [" + receipt + "]");
    }
    void core_log_pump() override { steps.push_back("log pump"); }
    void attach_quality_report_sink() override { steps.push_back("quality sink"); }
    void update_e2e_task() override { steps.push_back("update e2e"); }
    void automatic_update_loop() override { steps.push_back("automatic updates"); }
};

TEST(AppSetup, PlainStartInOrder) {
    Recorder r;
    runtime::MapEnv env;
    EXPECT_FALSE(app_setup(r, {"/usr/bin/vyn-softphone", "tel:200"}, env));
    // "links tel:200" comes from the command line and "links tel:100" from current_deep_links,
    // with the open-url handler registered in between. "inbound body" and "log pump" each follow
    // the entry of the thread that runs them, so moving a step into another thread changes this
    // list.
    EXPECT_EQ(r.steps, (std::vector<std::string>{
                           "desktop_setup", "links tel:200", "open-url handler", "links tel:100", "task",
                           "launch at login", "thread softphone-inbound", "inbound body", "thread <unnamed>",
                           "log pump", "quality sink", "thread <unnamed>", "automatic updates"}));
}

TEST(AppSetup, ProgramPathAloneRoutesNoArguments) {
    Recorder r;
    runtime::MapEnv env;
    app_setup(r, {"/usr/bin/vyn-softphone"}, env);
    // Index 0 is "desktop_setup". In the plain start above index 1 is "links tel:200"; with the
    // program path alone that entry is absent and the handler moves up.
    EXPECT_EQ(r.steps[1], "open-url handler");
}

TEST(AppSetup, LabJourneyDefersTheInboundThread) {
    Recorder r;
    runtime::MapEnv env;
    app_setup(r, {"prog", "--lab-journey=/p.json", "--lab-inbound=/i.json"}, env);
    const auto& s = r.steps;
    // With a journey the inbound thread is not even asked for, and a line on stderr says so. The
    // inbound lab given on the same command line still runs.
    EXPECT_NE(std::ranges::find(s, "stderr inbound: deferring to --lab-journey thread\n"), s.end());
    EXPECT_EQ(std::ranges::find(s, "thread softphone-inbound"), s.end());
    EXPECT_NE(std::ranges::find(s, "lab-journey /p.json"), s.end());
    EXPECT_NE(std::ranges::find(s, "lab-inbound /i.json"), s.end());
}

TEST(AppSetup, OutboundAndInboundLabsKeepTheInboundThread) {
    Recorder r;
    runtime::MapEnv env;
    app_setup(r, {"prog", "--lab-outbound=/o.json"}, env);
    EXPECT_NE(std::ranges::find(r.steps, "thread softphone-inbound"), r.steps.end());
    EXPECT_NE(std::ranges::find(r.steps, "lab-outbound /o.json"), r.steps.end());
}

TEST(AppSetup, InboundThreadStartsOnce) {
    Recorder r;
    runtime::MapEnv env;
    app_setup(r, {"prog"}, env);
    // The same Recorder is used twice on purpose: its inbound_claimed flag carries over, so the
    // second setup fails to claim the thread and must not start it.
    app_setup(r, {"prog"}, env);
    EXPECT_EQ(std::ranges::count(r.steps, "thread softphone-inbound"), 1);
}

TEST(AppSetup, EnvironmentSwitches) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> vars;
        bool enroll;
        bool e2e;
    };
    // Enrolling needs both variables: the link file alone leaves it off. The update run starts on
    // exactly "1"; "true", "01" and "1 " with its trailing space do not count, so the value is
    // neither trimmed nor parsed as a number.
    const std::vector<Case> cases = {
        {{{"TOVRA_SOFTPHONE_ENROLL_LINK_FILE", "/l"}}, false, false},
        {{{"TOVRA_SOFTPHONE_ENROLL_LINK_FILE", ""}, {"TOVRA_SOFTPHONE_ENROLL_RECEIPT", ""}}, true, false},
        {{{"TOVRA_SOFTPHONE_UPDATE_E2E", "1"}}, false, true},
        {{{"TOVRA_SOFTPHONE_UPDATE_E2E", "true"}}, false, false},
        {{{"TOVRA_SOFTPHONE_UPDATE_E2E", "01"}}, false, false},
        {{{"TOVRA_SOFTPHONE_UPDATE_E2E", "1 "}}, false, false},
        {{{"TOVRA_SOFTPHONE_UPDATE_E2E", ""}}, false, false},
    };
    for (const auto& c : cases) {
        // A fresh Recorder and environment for each case keep entries and variables of one case
        // out of the next.
        Recorder r;
        runtime::MapEnv env;
        for (const auto& [k, v] : c.vars) env.set(k, v);
        app_setup(r, {"prog"}, env);
        const bool enrolled = std::ranges::any_of(r.steps, [](const std::string& s) { return s.starts_with("enroll"); });
        EXPECT_EQ(enrolled, c.enroll);
        EXPECT_EQ(std::ranges::count(r.steps, "update e2e"), c.e2e ? 1 : 0);
    }
}

TEST(AppSetup, RefusedThreadsAreFatalExceptTheInboundOne) {
    Recorder r;
    r.refuse_threads = true;
    runtime::MapEnv env;
    auto fatal = app_setup(r, {"prog"}, env);
    ASSERT_TRUE(fatal);
    EXPECT_EQ(fatal->message, "failed to spawn thread");
    EXPECT_EQ(fatal->exit_code, 101);
    // The entry is written before the refusal, so it shows that the inbound thread was requested
    // although the run ended with a fatal result. That result is the general one, with exit code
    // 101, and not the one for a lab journey.
    EXPECT_NE(std::ranges::find(r.steps, "thread softphone-inbound"), r.steps.end());
}

TEST(AppSetup, AllThreeJourneysStartAppOutboundInboundOnUnnamedThreads) {
    Recorder r;
    runtime::MapEnv env;
    app_setup(r, {"prog", "--lab-inbound=i", "--lab-outbound=o", "--lab-journey=j"}, env);
    std::vector<std::string> labs;
    // Starts at 1 so that steps[i - 1] exists. As bodies run inline, the entry just before a lab's
    // own must be the thread that carries it.
    for (std::size_t i = 1; i < r.steps.size(); ++i) {
        if (r.steps[i].starts_with("lab-")) {
            labs.push_back(r.steps[i]);
            EXPECT_EQ(r.steps[i - 1], "thread <unnamed>");
        }
    }
    // The arguments were given as inbound, outbound, journey; the labs start as journey, outbound,
    // inbound, so the command line does not set the order.
    EXPECT_EQ(labs, (std::vector<std::string>{"lab-journey j", "lab-outbound o", "lab-inbound i"}));
}

// A CI run never waits for a journey that could not start: its failure line and exit 1.
TEST(AppSetup, ARefusedJourneyThreadEndsTheRunAsAFailedJourney) {
    Recorder r;
    r.refuse_threads = true;
    runtime::MapEnv env;
    auto fatal = app_setup(r, {"prog", "--lab-inbound=/i.json", "--lab-outbound=/o.json"}, env);
    ASSERT_TRUE(fatal);
    // Both labs would be refused, but outbound starts before inbound, so its name is in the
    // message even though the inbound argument came first. The exit code is 1 here, against 101
    // for a refused thread outside the labs.
    EXPECT_EQ(fatal->message, "lab-outbound: failed: failed to spawn thread");
    EXPECT_EQ(fatal->exit_code, 1);
}

TEST(RunEvents, InstallOnQuitLogsItsErrorOnly) {
    struct Case {
        platform::RunEvent event;
        std::optional<std::string> error;
        std::vector<std::string> lines;
        int installs;
    };
    // The "x" cases hold an error that would be logged if the install ran, so empty lines and a
    // count of 0 both show that ready and exit leave it alone. With exit_requested and no error
    // the install runs once and logs nothing.
    const std::vector<Case> cases = {
        {platform::RunEvent::exit_requested, "signature mismatch", {"WARN automatic update on quit: signature mismatch"}, 1},
        {platform::RunEvent::exit_requested, std::nullopt, {}, 1},
        {platform::RunEvent::ready, "x", {}, 0},
        {platform::RunEvent::exit, "x", {}, 0},
    };
    struct Recorded final : RunEventSteps {
        std::optional<std::string> error;
        std::vector<std::string> lines;
        int installs = 0;
        std::optional<std::string> install_automatic_update_on_exit() override {
            ++installs;
            return error;
        }
        void app_log(std::string_view level, std::string_view line) override {
            // Level and text are joined, so a case checks both in one string, such as "WARN
            // automatic update on quit: signature mismatch".
            lines.push_back(std::string(level) + " " + std::string(line));
        }
    };
    for (const auto& c : cases) {
        Recorded s;
        s.error = c.error;
        on_run_event(c.event, s);
        EXPECT_EQ(s.lines, c.lines);
        EXPECT_EQ(s.installs, c.installs);
    }
}

}  // namespace
}  // namespace vyn::desktop
