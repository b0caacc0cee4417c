#pragma once

// The real host's main page signed in to the fake service as alice: the service started
// with a tenant whose one user is alice at a local kamailio, her device enrolled, and a
// page script that stores that session and loads the page again before its own steps run.

#include <expected>
#include <string>
#include <string_view>

#include "tests/support/fake_service/fake_service.hpp"
#include "tests/support/kamailio.hpp"

namespace vyn::test {

struct SignedInService {
    FakeService service;
    std::string record;  // the device session record the app keeps, as JSON
};

// Starts the fake service on a free port with alice provisioned for `proxy` and enrols
// her device.
std::expected<SignedInService, std::string> start_signed_in_service(const Kamailio& proxy);

// The main view's test script: on the first load it stores `record` as the host keeps a
// session (printing "main session stored", or why not) and loads the page again; on that
// load it runs `steps` (JavaScript with `host` in scope).
std::string signed_in_page_script(std::string_view steps, std::string_view record);

}  // namespace vyn::test
