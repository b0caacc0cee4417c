#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/account/account_config.hpp"

namespace vyn::desktop {

// The host's account set-up from the front end's provisioning text: parses it, moves a
// registrar IP literal to connectHost, checks the credentials and that the hosts agree,
// then reads and converts the document. Pure; the error is the text to show.
std::expected<account::AccountConfig, std::string> provision_account_config(std::string_view provision_json);

// Replaces a JSON string "[v6-literal]" by the bare literal; any other value stays.
void unbracket_ipv6_literal(nlohmann::json& value);

}  // namespace vyn::desktop
