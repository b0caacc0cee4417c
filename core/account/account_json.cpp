/*
 * Gives callers plain functions for reading account types, so that the json templates are
 * instantiated here. Text goes through json::read and an already parsed value through
 * json::from_value; either way a failure travels back in the Result.
 */
#include "core/account/account_config_json.hpp"
#include "core/account/provisioning_json.hpp"

namespace vyn::account {

json::Result<AccountConfig> deserialize_account_config(std::string_view text) {
    return json::read<AccountConfig>(text);
}

json::Result<RegistrarConfig> deserialize_registrar_config(std::string_view text) {
    return json::read<RegistrarConfig>(text);
}

json::Result<PushParams> deserialize_push_params(std::string_view text) { return json::read<PushParams>(text); }

json::Result<ProvisionedEndpoint> deserialize_provisioning(std::string_view text) {
    return json::read<ProvisionedEndpoint>(text);
}

json::Result<ProvisionedEndpoint> provisioned_endpoint_from_value(const nlohmann::json& value) {
    return json::from_value<ProvisionedEndpoint>(value);
}

}  // namespace vyn::account
