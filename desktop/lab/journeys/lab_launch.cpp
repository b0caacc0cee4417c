/*
 * Fills the set-up hook's three launch slots with lambdas that call the journey thread bodies;
 * each lambda holds its own shared_ptr to the Host, keeping it alive after bind_lab_journeys
 * returns.
 */
#include "desktop/lab/journeys/lab_launch.hpp"

#include <string>
#include <utility>

#include "desktop/lab/journeys/lab_journeys.hpp"

namespace vyn::desktop::lab {

void bind_lab_journeys(SetupServices& services, const std::shared_ptr<Host>& host) {
    services.run_lab_journey = [host](std::string plan) { app_journey_thread(host, std::move(plan)); };
    services.run_lab_outbound = [host](std::string plan) { outbound_journey_thread(host, std::move(plan)); };
    services.run_lab_inbound = [host](std::string plan) { inbound_journey_thread(host, std::move(plan)); };
}

}  // namespace vyn::desktop::lab
