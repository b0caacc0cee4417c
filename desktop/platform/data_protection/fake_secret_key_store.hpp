#pragma once

#include <optional>
#include <string>

#include "desktop/platform/data_protection/secret_key_store.hpp"

namespace vyn::desktop::platform {

// A keyring in memory: reachable or not, locked or not, with or without the key item.
class FakeSecretKeyStore final : public SecretKeyStore {
  public:
    Lookup lookup() override {
        if (!reachable) return {State::unreachable, {}, "no secret service"};
        if (locked) return {State::unreachable, {}, "the keyring is locked"};
        if (!key) return {State::missing, {}, {}};
        return {State::found, *key, {}};
    }
    std::expected<void, std::string> store(std::string_view new_key) override {
        if (!reachable || locked) return std::unexpected(std::string("the keyring cannot be written"));
        key = std::string(new_key);
        ++stores;
        return {};
    }

    bool reachable = true;
    bool locked = false;
    std::optional<std::string> key;
    int stores = 0;
};

}  // namespace vyn::desktop::platform
