/*
 * Parses one SRTP key record from JSON text and reduces a reader failure to its message string.
 */
#include "core/account/srtp_keying_material_json.hpp"

namespace vyn::account {

std::expected<SrtpKeyingMaterial, std::string> read_srtp_keying_material(std::string_view text) {
    auto material = json::read<SrtpKeyingMaterial>(text);
    if (!material) return std::unexpected(material.error().message());
    return std::move(*material);
}

}  // namespace vyn::account
