#pragma once

#include <optional>
#include <string>

#include "desktop/store/data_protector.hpp"

namespace vyn::desktop::store {

// Reverses the bytes. Tests script failures and the lost-key answer.
class FakeDataProtector final : public DataProtector {
  public:
    std::expected<std::string, std::string> protect(std::string_view plain) override;
    std::expected<std::optional<std::string>, std::string> unprotect(std::string_view sealed) override;

    std::optional<std::string> protect_error;    // the reason after "DPAPI encryption failed: "
    std::optional<std::string> unprotect_error;  // the reason after "DPAPI decryption failed: "
    bool key_gone = false;
};

}  // namespace vyn::desktop::store
