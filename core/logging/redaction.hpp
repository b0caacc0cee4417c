#pragma once

#include <string>
#include <string_view>

namespace vyn::logging {

// The text with the values of secret keys ("accesstoken", "refreshtoken", "ha1",
// "password", "token", "secret", "apns_voip_cert_b64") and bearer tokens replaced by
// "[redacted]". Every byte outside a replaced value is kept.
std::string redact_secrets(std::string_view message);

}  // namespace vyn::logging
