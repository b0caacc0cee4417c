#include "desktop/store/fake_data_protector.hpp"

namespace vyn::desktop::store {

std::expected<std::string, std::string> FakeDataProtector::protect(std::string_view plain) {
    if (protect_error) return std::unexpected(std::string(kEncryptFailedText) + *protect_error);
    return std::string(plain.rbegin(), plain.rend());
}

std::expected<std::optional<std::string>, std::string> FakeDataProtector::unprotect(std::string_view sealed) {
    if (unprotect_error) return std::unexpected(std::string(kDecryptFailedText) + *unprotect_error);
    // Reached only without a scripted error, so unprotect_error wins when both are set.
    if (key_gone) return std::optional<std::string>{};
    return std::optional<std::string>(std::string(sealed.rbegin(), sealed.rend()));
}

}  // namespace vyn::desktop::store
