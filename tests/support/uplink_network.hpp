#pragma once

// A second interface for the private network of private_network.hpp: a veth pair whose
// end "uplink0" holds 192.0.2.2/24 and the default route (via 192.0.2.1), as a machine's
// network card does. Loopback still holds 127.0.0.1, so peers there are reached as on a
// real machine, while a program that asks for its route to the outside finds 192.0.2.2.
// Nothing sent that way leaves the namespace.

#include <expected>
#include <string>

namespace vyn::test {

inline constexpr const char* kUplinkAddress = "192.0.2.2";

// Call right after enter_private_network(false), while the process still has one thread
// and the namespace's capabilities (before it runs any program).
std::expected<void, std::string> add_uplink_interface();

}  // namespace vyn::test
