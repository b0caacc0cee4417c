// Feeds arbitrary text to the provisioning readers: the text reader of the document and
// the host's set-up, which parses, rewrites and converts it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/account/provision_to_account.hpp"
#include "core/account/provisioning_json.hpp"
#include "desktop/host_state/provision_account_config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto document = vyn::account::deserialize_provisioning(text)) {
        (void)vyn::account::provision_to_account(std::move(*document), {});
    }
    (void)vyn::desktop::provision_account_config(text);
    return 0;
}
