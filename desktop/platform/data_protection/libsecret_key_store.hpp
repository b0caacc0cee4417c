#pragma once

#include "desktop/platform/data_protection/secret_key_store.hpp"

namespace vyn::desktop::platform {

// The key as an item of the Secret Service on the session bus (attribute
// application = tech.tovra.softphone). Each call opens its own connection to the
// service, so a bus that comes or goes between calls is seen as it is.
class LibsecretKeyStore final : public SecretKeyStore {
  public:
    Lookup lookup() override;
    std::expected<void, std::string> store(std::string_view key) override;
};

}  // namespace vyn::desktop::platform
