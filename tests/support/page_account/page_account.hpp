#pragma once

// A page of the real host that registers alice through a local kamailio: the proxy that
// knows her, and her provisioning document put into the page's test script.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "tests/support/kamailio.hpp"

namespace vyn::test {

// kamailio as a proxy over UDP (no TLS) whose table holds alice ("alice-secret"), so a
// caller's INVITE reaches her registered contact.
std::expected<Kamailio, std::string> start_alice_proxy();

// alice's provisioning document for the registrar on 127.0.0.1 at `port` (UDP, PCMU, 600 s).
std::string alice_provisioning(std::uint16_t port);

// Writes `script` to `file` with its one PROVISION placeholder replaced by a JavaScript
// expression that gives alice's document for `proxy` as a string.
std::expected<void, std::string> write_alice_page_script(const std::filesystem::path& file, std::string script,
                                                         const Kamailio& proxy);

}  // namespace vyn::test
