#pragma once

// Moves the calling test process into a network namespace of its own with only the
// loopback interface up (a user namespace makes that possible without privileges). Every
// peer it starts afterwards shares it: nothing can leave the machine, and a program that
// asks for its route to the outside finds none and falls back to 127.0.0.1.

#include <expected>
#include <string>

namespace vyn::test {

// Call while the process still has one thread (at the start of a test suite); the
// kernel refuses a user namespace to a threaded process. Entering twice is harmless.
// `default_route`: the route to everywhere goes to loopback too, so a program that looks
// for the network (a web view's online state) finds one; what it sends outside still
// never leaves, and an address it finds for the outside is 127.0.0.1.
std::expected<void, std::string> enter_private_network(bool default_route = false);

// The private network of a machine on a LAN: loopback, and a veth pair whose near end
// ("lan0") holds `address`/24 and the default route. Its far end ("lan1") has no address:
// what goes out there reaches no one, so a program's route probe toward the outside
// finds `address` and nothing leaves the namespace. Same rules as enter_private_network.
std::expected<void, std::string> enter_private_network_with_lan(const std::string& address);

}  // namespace vyn::test
