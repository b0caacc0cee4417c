/*
 * Turns provisioning JSON into an AccountConfig by rewriting the parsed document before the core
 * reads and converts it. Brackets come off host literals first, then a version 2 that lacks domain
 * or proxy is dropped. The route is then either checked against the proxy or folded back to the
 * realm, and the credentials are checked last. The order matters, because each step reads what the
 * one before left in the document, and the first failure's text is what the caller gets.
 */
#include "desktop/host_state/provision_account_config.hpp"

#include <fmt/format.h>

#include <optional>

#include "core/account/host_rules.hpp"
#include "core/account/provision_to_account.hpp"
#include "core/account/provisioning_json.hpp"
#include "core/json/reader.hpp"
#include "core/runtime/unicode_space.hpp"

namespace vyn::desktop {

namespace {

using account::AccountConfig;
using Outcome = std::expected<AccountConfig, std::string>;

constexpr std::string_view no_credentials =
    "provision has no SIP credentials (username, realm and a 32-hex ha1 are required)";

std::optional<std::string> string_member(const nlohmann::json& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// Only an integer 2 counts, not 2.0 or the string "2". Reading unsigned values as unsigned keeps a
// number above the int64 range from being converted to a different one.
bool is_integer_two(const nlohmann::json& object) {
    const auto found = object.find("version");
    if (found == object.end() || !found->is_number_integer()) return false;
    return found->is_number_unsigned() ? found->get<std::uint64_t>() == 2 : found->get<std::int64_t>() == 2;
}

void unbracket_hosts(nlohmann::json& doc) {
    for (const char* key : {"proxy", "registrarHost", "connectHost"}) {
        if (auto found = doc.find(key); found != doc.end()) unbracket_ipv6_literal(*found);
    }
    if (auto endpoints = doc.find("endpoints"); endpoints != doc.end() && endpoints->is_object()) {
        for (auto& [name, entry] : endpoints->items()) {
            if (!entry.is_object()) continue;
            if (auto host = entry.find("host"); host != entry.end()) unbracket_ipv6_literal(*host);
        }
    }
}

// A version-2 document that routes through a proxy other than the realm: the registrar
// and every endpoint must name that proxy.
std::expected<void, std::string> check_proxy_route(const nlohmann::json& doc, const std::string& realm,
                                                   const std::string& registrar_host, const std::string& proxy) {
    // A missing or non-string domain counts as empty, so it fails against any non-empty realm.
    const std::string domain = string_member(doc, "domain").value_or("");
    if (domain != realm) {
        return std::unexpected(fmt::format("provision domain '{}' does not name the realm '{}'", domain, realm));
    }
    if (!account::is_usable_host_name(realm)) {
        return std::unexpected(fmt::format("provision realm '{}' is not a usable host name", realm));
    }
    if (!account::is_usable_host_name(proxy)) {
        return std::unexpected(fmt::format("provision connect host '{}' is not a usable host name", proxy));
    }
    if (registrar_host != proxy) {
        return std::unexpected(
            fmt::format("provision registrar host '{}' is not the connect host '{}'", registrar_host, proxy));
    }
    // Endpoints may be absent. An entry without a string host compares as empty and fails, since
    // the caller passes a non-empty proxy.
    if (auto endpoints = doc.find("endpoints"); endpoints != doc.end() && endpoints->is_object()) {
        // nlohmann objects iterate their keys in byte order.
        for (const auto& [name, entry] : endpoints->items()) {
            const std::string host = entry.is_object() ? string_member(entry, "host").value_or("") : "";
            if (host != proxy) {
                return std::unexpected(fmt::format(
                    "provision endpoint '{}' names the host '{}', not the connect host '{}'", name, host, proxy));
            }
        }
    }
    return {};
}

bool has_credentials(const nlohmann::json& doc) {
    const auto ha1 = string_member(doc, "ha1");
    const auto username = string_member(doc, "username");
    const auto realm = string_member(doc, "realm");
    return ha1 && account::is_32_hex(*ha1) && username && !runtime::trim_unicode_space(*username).empty() &&
           realm && !runtime::trim_unicode_space(*realm).empty();
}

}  // namespace

void unbracket_ipv6_literal(nlohmann::json& value) {
    if (!value.is_string()) return;
    const auto& text = value.get_ref<const std::string&>();
    if (text.size() < 2 || text.front() != '[' || text.back() != ']') return;
    // A separate copy, because text refers into the value that the assignment below overwrites.
    std::string inner = text.substr(1, text.size() - 2);
    if (account::is_ipv6_literal(inner)) value = std::move(inner);
}

std::expected<AccountConfig, std::string> provision_account_config(std::string_view provision_json) {
    auto parsed = json::parse(provision_json);
    if (!parsed) return std::unexpected(parsed.error().message());
    nlohmann::json doc = std::move(*parsed);
    if (!doc.is_object() || doc.empty()) return std::unexpected(std::string(no_credentials));

    // Has to come before the host comparisons below: they are exact, so a bracketed literal and
    // its bare form would count as different hosts.
    unbracket_hosts(doc);

    // The front end keeps a version only when domain and proxy come with it; a document
    // without them is treated as unversioned. Presence counts, even as null.
    if (is_integer_two(doc) && (!doc.contains("domain") || !doc.contains("proxy"))) doc.erase("version");

    const auto realm = string_member(doc, "realm");
    const auto registrar_host = string_member(doc, "registrarHost");
    // Read after the erase above, so a version 2 without domain or proxy gives false here.
    const bool version_two = is_integer_two(doc);
    if (realm && registrar_host) {
        std::optional<std::string> proxy = string_member(doc, "proxy");
        if (proxy && proxy->empty()) proxy.reset();
        // With realm r and proxy p, this route needs domain r, registrarHost p and host p in each
        // listed endpoint. A proxy equal to the realm takes the other branch.
        if (version_two && proxy && *proxy != *realm) {
            if (auto routed = check_proxy_route(doc, *realm, *registrar_host, *proxy); !routed) {
                return std::unexpected(std::move(routed.error()));
            }
            // The route is checked; the conversion must not apply the canonical-host rules.
            doc.erase("version");
        } else if (*registrar_host != *realm) {
            const bool registrar_is_literal = account::is_ip_literal(*registrar_host);
            // In a document that is not version 2, a registrar name that differs from the realm is
            // left alone, and the conversion gets it as it stands.
            if (registrar_is_literal || version_two) {
                const auto connect_host = string_member(doc, "connectHost");
                const bool has_connect_host =
                    connect_host && !runtime::trim_unicode_space(*connect_host).empty();
                // A connectHost already given wins over the literal; a blank or non-string one is
                // replaced. For a literal L and realm r without a connectHost, the document ends
                // with connectHost L and registrarHost r.
                if (!has_connect_host && registrar_is_literal) doc["connectHost"] = *registrar_host;
                doc["registrarHost"] = *realm;
            }
        }
    }

    // Checked after the route, so a document with both faults reports the route.
    if (!has_credentials(doc)) return std::unexpected(std::string(no_credentials));

    auto document = account::provisioned_endpoint_from_value(doc);
    if (!document) return std::unexpected(document.error().message());
    return account::provision_to_account(std::move(*document), account::PushParams{});
}

}  // namespace vyn::desktop
