#include "desktop/lab/journeys/lab_launch.hpp"

#include <string>
#include <utility>

#include "desktop/lab/journeys/lab_journeys.hpp"

namespace vyn::desktop::lab {

void bind_lab_journeys(SetupServices& services, const std::shared_ptr<AppHandle>& app) {
    services.run_lab_journey = [app](std::string plan) { app_journey_thread(app, std::move(plan)); };
    services.run_lab_outbound = [app](std::string plan) { outbound_journey_thread(app, std::move(plan)); };
    services.run_lab_inbound = [app](std::string plan) { inbound_journey_thread(app, std::move(plan)); };
}

}  // namespace vyn::desktop::lab
