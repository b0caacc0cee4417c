#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace vyn::desktop::platform {

// The per-user key of the session store, kept by the desktop's secret service. No
// call ever raises a prompt: a locked keyring counts as unreachable.
class SecretKeyStore {
  public:
    enum class State {
        found,        // the key item is there and readable
        missing,      // the service answered, unlocked, and holds no key item
        unreachable,  // no service, or the keyring or item is locked
    };
    struct Lookup {
        State state = State::unreachable;
        std::string key;     // found: the key bytes
        std::string reason;  // unreachable: why, for the error text
    };

    virtual ~SecretKeyStore() = default;
    virtual Lookup lookup() = 0;
    // Creates the key item in the default keyring; the error text says why not.
    virtual std::expected<void, std::string> store(std::string_view key) = 0;
};

}  // namespace vyn::desktop::platform
