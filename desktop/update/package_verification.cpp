#include "desktop/update/package_verification.hpp"

#include <openssl/evp.h>

#include "core/runtime/ascii_text.hpp"
#include "desktop/update/signed_text.hpp"
#include "desktop/update/minisign.hpp"
#include "core/runtime/unicode_space.hpp"

namespace vyn::desktop::update {
namespace {

}  // namespace

nlohmann::json updater_plugin_config(const manifest::AppManifest& manifest) {
    nlohmann::json updater = nlohmann::json::object();
    updater["pubkey"] = std::string(manifest.update_public_key);
    updater["endpoints"] = nlohmann::json::array({std::string(manifest.update_endpoint)});
    return nlohmann::json{{"updater", std::move(updater)}};
}

std::expected<std::string, std::string> updater_public_key(const nlohmann::json& plugin_config) {
    if (plugin_config.is_object()) {
        auto entry = plugin_config.find("updater");
        if (entry != plugin_config.end() && entry->is_object()) {
            auto key = entry->find("pubkey");
            // A build without a publisher key has an empty one: nothing can verify.
            if (key != entry->end() && key->is_string() && !key->get_ref<const std::string&>().empty())
                return key->get<std::string>();
        }
    }
    return std::unexpected(std::string("no updater public key"));
}

std::string updates_state(const manifest::AppManifest& manifest) {
    auto key = updater_public_key(updater_plugin_config(manifest));
    return key ? std::string("on") : "off: " + key.error();
}

std::optional<std::string> release_sha256(const nlohmann::json& raw_release) {
    if (!raw_release.is_object()) return std::nullopt;
    auto digest = raw_release.find("sha256");
    if (digest == raw_release.end() || !digest->is_string()) return std::nullopt;
    return digest->get<std::string>();
}

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[32];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length != 32)
        throw std::runtime_error("SHA-256 unavailable");
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : digest) {
        hex.push_back(kDigits[b >> 4]);
        hex.push_back(kDigits[b & 15]);
    }
    return hex;
}

std::expected<void, std::string> verify_update_package(std::string_view package, std::string_view signature_text,
                                                       std::string_view public_key_text,
                                                       const std::optional<std::string>& expected_sha256) {
    auto key_text = decode_base64_text(public_key_text);
    if (!key_text) return std::unexpected(key_text.error());
    auto key = read_minisign_public_key(*key_text);
    if (!key) return std::unexpected(key.error());
    auto signature_lines = decode_base64_text(signature_text);
    if (!signature_lines) return std::unexpected(signature_lines.error());
    auto signature = read_minisign_signature(*signature_lines);
    if (!signature) return std::unexpected(signature.error());
    if (auto verified = verify_minisign(*key, *signature, package); !verified)
        return std::unexpected("signature: " + verified.error());
    if (expected_sha256 && !expected_sha256->empty()) {
        if (!runtime::ascii_iequals(sha256_hex(package), runtime::trim_unicode_space(*expected_sha256)))
            return std::unexpected(std::string("sha256 mismatch"));
    }
    return {};
}

}  // namespace vyn::desktop::update
