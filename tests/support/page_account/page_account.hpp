#pragma once

// A page of the real host that registers alice through a local kamailio: the proxy that
// knows her, and her provisioning document put into the page's test script.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "tests/support/kamailio.hpp"
#include "tests/support/sipp.hpp"

namespace vyn::test {

// kamailio as a proxy over UDP (no TLS) whose table holds alice ("alice-secret"), so a
// caller's INVITE reaches her registered contact.
std::expected<Kamailio, std::string> start_alice_proxy();

// alice's provisioning document for the registrar on 127.0.0.1 at `port` (UDP, PCMU, 600 s).
std::string alice_provisioning(std::uint16_t port);

// The main window's page script that runs `listeners` (JavaScript with `host` and
// `print(text)` in scope), then registers alice and prints "registered", or "failed <error>".
// Its PROVISION placeholder is for write_alice_page_script.
std::string alice_page_script(std::string_view listeners);

// sipp: "Sam Caller" rings [callee] through the proxy for `ringing`, then cancels. A run
// that is stopped while it rings leaves the call ringing.
SippRun sam_rings(const Kamailio& proxy, std::string callee, std::chrono::milliseconds ringing,
                  std::chrono::seconds timeout);

// Writes `script` to `file` with its one PROVISION placeholder replaced by a JavaScript
// expression that gives alice's document for `proxy` as a string.
std::expected<void, std::string> write_alice_page_script(const std::filesystem::path& file, std::string script,
                                                         const Kamailio& proxy);

}  // namespace vyn::test
