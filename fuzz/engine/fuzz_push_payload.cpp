// Push payloads and remote-party texts come from the network; neither reader may crash,
// and an accepted payload always names a call and a known identifier kind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/engine/records/network_kind.hpp"
#include "core/engine/records/push_payload.hpp"
#include "core/engine/records/remote_party.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    vyn::account::AccountConfig account;
    account.username = "1001";
    auto record = vyn::engine::accept_push_payload(text, account, 1);
    if (record) {
        if (record->call_id.empty() || !record->identifier_kind) std::abort();
        (void)vyn::engine::push_wake_report_to_json(*record);
    }
    (void)vyn::engine::reduce_remote_party(text);
    (void)vyn::engine::parse_network_kind(text);
    return 0;
}
