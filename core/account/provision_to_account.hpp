#pragma once

#include <expected>
#include <string>

#include "core/account/account_config.hpp"
#include "core/account/provisioned_endpoint.hpp"

namespace vyn::account {

// Checks a provisioning document (version, version-2 canonical hosts, transport word,
// connect host) and derives the account from it. The error is the refusal's text.
std::expected<AccountConfig, std::string> provision_to_account(ProvisionedEndpoint document, PushParams push);

}  // namespace vyn::account
