#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "manifest/app_manifest.hpp"

namespace vyn::desktop::update {

// The manifest's plugin configuration as the update code reads it:
// {"updater": {"pubkey": <key>, "endpoints": [<endpoint>]}}.
nlohmann::json updater_plugin_config(const manifest::AppManifest& manifest);

// The `pubkey` string of the `updater` entry, unchanged; else (an empty one included)
// "no updater public key".
std::expected<std::string, std::string> updater_public_key(const nlohmann::json& plugin_config);

// Whether this build can take updates at all: "on", or "off: " and the reason (a build
// without a publisher key can verify nothing).
std::string updates_state(const manifest::AppManifest& manifest);

// The release record's `sha256` when it is a string; none for any other form.
std::optional<std::string> release_sha256(const nlohmann::json& raw_release);

// 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// The package against a minisign signature made with the publisher's key (legacy
// "Ed" and prehashed "ED" both), then, when one is expected and not empty, its
// SHA-256 digest (blanks around it and letter case ignored). Holds no state; any
// thread. The first failing step's text.
std::expected<void, std::string> verify_update_package(std::string_view package, std::string_view signature_text,
                                                       std::string_view public_key_text,
                                                       const std::optional<std::string>& expected_sha256);

}  // namespace vyn::desktop::update
