#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vyn::desktop::update {

inline constexpr std::string_view kUpdateBaseVariable = "TOVRA_SOFTPHONE_UPDATE_BASE";
inline constexpr std::string_view kUpdateCaVariable = "TOVRA_SOFTPHONE_UPDATE_CA";
inline constexpr std::string_view kBaseIgnoredLine =
    "update: TOVRA_SOFTPHONE_UPDATE_BASE ignored (not https or a private http host)";

// The service's own update host, fixed at build time.
inline constexpr std::string_view kBuiltInUpdateBase = "https://updates.tovra.tech\n";

// `text` with every `from` replaced by `to`, left to right: how the placeholders of an
// endpoint template are filled.
std::string replace_all(std::string text, std::string_view from, std::string_view to);

// Whether an operator may point the updater at `base`: any https URL, or http to
// "localhost" or a private IPv4 address (10/8, 127/8, 172.16/12, 192.168/16), as the
// WHATWG parser reads them.
bool is_allowed_update_base(std::string_view base);

// The override (trimmed, as typed) when allowed, else the built-in base, else the
// origin of the manifest's first endpoint template; none when nothing is usable. A
// refused override logs its WARN line once per call.
std::optional<std::string> resolve_update_base(const nlohmann::json& plugin_config,
                                               std::string_view built_in_base = kBuiltInUpdateBase);

// The PEM bytes of TOVRA_SOFTPHONE_UPDATE_CA, only for an https override to a private
// host that `base` is exactly; none otherwise, silently.
std::optional<std::string> update_extra_root_certificate(std::string_view base);

}  // namespace vyn::desktop::update
