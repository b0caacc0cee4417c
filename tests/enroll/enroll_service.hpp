#pragma once

#include <string>

#include "tests/support/http_server.hpp"

namespace vyn::desktop::lab {

// The service's redeem route as a loopback server: tokens starting "deny" get 403,
// "junk" a body that is not JSON; any other token gets `answer`.
inline test::ServerResponse redeem_route(const test::ReceivedRequest& request, const std::string& answer) {
    constexpr std::string_view prefix = "/api/softphone/enroll/";
    if (request.method != "POST" || !request.target.starts_with(prefix)) return {404, "Not Found", {}, "{}"};
    const std::string token = request.target.substr(prefix.size());
    if (token.starts_with("deny")) return {403, "Forbidden", {}, R"({"error":"expired"})"};
    if (token.starts_with("junk")) return {200, "OK", {}, "<html>"};
    return {200, "OK", {{"Content-Type", "application/json"}}, answer};
}

}  // namespace vyn::desktop::lab
