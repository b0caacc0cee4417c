#pragma once

// The front end's fake service API as a process for desktop tests, serving a tenant the test
// writes and scripted through the fake's control routes. A test build's page signs in over
// plain http only to the lab service port 3410 of 127.0.0.1; a test that puts a session of
// its own into the page can take any free port instead.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tests/support/owned_fd.hpp"
#include "tests/support/peer_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace vyn::test {

// One request as the fake logged it: method, path (no query), query, headers, body.
using ServiceRequest = nlohmann::json;

class FakeService {
  public:
    enum class Port { lab, any_free };

    // `tenant` is the fixture's tenant.json (users, capabilities, calls, voicemail ...).
    // The lab port is one per machine: a second test process waits (up to `wait`) until the
    // first one's service is gone.
    static std::expected<FakeService, std::string> start(const nlohmann::json& tenant, Port port = Port::lab,
                                                      std::chrono::milliseconds wait = std::chrono::minutes(8));

    // "http://127.0.0.1:<port>"
    std::string url() const;

    std::uint16_t port() const { return port_; }
    // "127.0.0.1:<port>", the form a launch link's host takes.
    std::string host() const;

    // One HTTP/1.1 request to the service; the answer's body when the status is 2xx.
    std::expected<std::string, std::string> request(std::string_view method, std::string_view path,
                                                    std::string_view json_body = {}) const;

    // Every request the service received so far, oldest first.
    std::expected<nlohmann::json, std::string> log() const;
    // The logged requests with this method and path.
    std::expected<std::vector<ServiceRequest>, std::string> requests(std::string_view method,
                                                                     std::string_view path) const;

    // Control routes of the fake: "override", "feed", "reset", ...
    std::expected<void, std::string> control(std::string_view what, const nlohmann::json& body) const;

    PeerProcess& process() { return process_; }

  private:
    FakeService(std::shared_ptr<OwnedFd> port_lock, TempDir dir, PeerProcess process, std::uint16_t port)
        : port_lock_(std::move(port_lock)), dir_(std::move(dir)), process_(std::move(process)), port_(port) {}

    std::shared_ptr<OwnedFd> port_lock_;  // released after the process is gone
    TempDir dir_;
    PeerProcess process_;
    std::uint16_t port_ = 0;
};

}  // namespace vyn::test
