#pragma once

// The three scripted journeys. Each runs on a detached thread of its own, drives the
// engine through EngineState's mutex (taken per engine step, never while sleeping),
// writes its receipt and ends the process: 0 after success, 1 after a failure.

#include <memory>
#include <optional>
#include <string>

#include "desktop/host_state/host.hpp"
#include "desktop/lab/journeys/lab_call_support.hpp"

namespace vyn::desktop::lab {

// How a journey waits and reports; tests hand in their own.
struct JourneyIo {
    Sleep sleep = sleep_for;
    WriteLine write_line = write_stderr;
};

// Each gives nothing on success or the failure text.
std::optional<std::string> run_app_journey(Host& host, const std::string& plan_path, const JourneyIo& io = {});
std::optional<std::string> run_inbound_journey(Host& host, const std::string& plan_path,
                                               const JourneyIo& io = {});
std::optional<std::string> run_outbound_journey(Host& host, const std::string& plan_path,
                                                const JourneyIo& io = {});

// The thread bodies: run the journey, write "<prefix>: failed: <text>" after a
// failure, and end the process.
[[noreturn]] void app_journey_thread(std::shared_ptr<Host> host, std::string plan_path);
[[noreturn]] void outbound_journey_thread(std::shared_ptr<Host> host, std::string plan_path);
[[noreturn]] void inbound_journey_thread(std::shared_ptr<Host> host, std::string plan_path);

}  // namespace vyn::desktop::lab
