// A signature text and a key text, as the feed and the build hand them over, through
// the minisign readers and the verification. The input is split at its first NUL: the
// signature before it, the key after it (the test publisher's key when there is none).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "desktop/update/package_verification.hpp"

namespace {

// tests/update/keys/publisher-test.pub.b64: a key that protects nothing.
constexpr std::string_view kTestKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOTRCQTcwMEU5NjMwRjAzMApSV1F3OERDV0RuQzZsTVI5K29S"
    "ZnpmSFh6RWN4bmNudk05eDFwaVp0UDBEMldtQzFjVFZFa1RWTAo=";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto split = input.find('\0');
    const auto signature = input.substr(0, split);
    const auto key = split == std::string_view::npos ? kTestKey : input.substr(split + 1);
    // No package of these bytes was ever signed: a pass would be a forgery.
    if (vyn::desktop::update::verify_update_package("bytes that no key has signed", signature, key, std::nullopt) &&
        key == kTestKey)
        std::abort();
    return 0;
}
