/*
 * Decides which server the update path talks to. resolve_update_base tries the environment
 * override, the built-in base and the first endpoint of the updater configuration, in that order.
 * The first two must pass is_allowed_update_base, which takes https for any host and http for
 * private ones. update_extra_root_certificate adds a certificate from a file, but only for a
 * private https base that is the override itself. The environment is read anew on each call, and
 * nothing is cached.
 */
#include "desktop/update/update_endpoint.hpp"

#include <charconv>
#include <vector>

#include "core/runtime/env.hpp"
#include "core/runtime/utf8.hpp"
#include "desktop/logs/app_log.hpp"
#include "desktop/platform/url/url.hpp"
#include "desktop/store/read_optional_file.hpp"
#include "core/runtime/unicode_space.hpp"

namespace vyn::desktop::update {
namespace {

// The four octets of a serialised IPv4 host, none for any other host.
std::optional<std::vector<int>> ipv4_octets(std::string_view host) {
    std::vector<int> octets;
    while (true) {
        auto dot = host.find('.');
        auto part = host.substr(0, dot);
        int value = 0;
        auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        // from_chars accepts a minus sign and may stop early, so the sign, the range and the end
        // of the part are all tested. "10..1" fails on its empty part, "256" on its range.
        if (part.empty() || error != std::errc{} || end != part.data() + part.size() || value < 0 || value > 255)
            return std::nullopt;
        octets.push_back(value);
        if (dot == std::string_view::npos) break;
        host.remove_prefix(dot + 1);
    }
    // The loop takes however many parts there are; only exactly four make an address.
    if (octets.size() != 4) return std::nullopt;
    return octets;
}

// Private means "localhost", 10.x, 127.x, 172.16 to 172.31 and 192.168. Other names and IPv6 hosts
// do not read as four octets and count as public.
bool is_private_host(const std::optional<std::string>& host) {
    if (!host) return false;
    if (*host == "localhost") return true;
    auto octets = ipv4_octets(*host);
    if (!octets) return false;
    const int a = (*octets)[0], b = (*octets)[1];
    return a == 10 || a == 127 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

// Unset, or not UTF-8: not set.
std::optional<std::string> env_text(std::string_view name) {
    auto value = runtime::current_env().get(name);
    if (!value || !runtime::is_valid_utf8(*value)) return std::nullopt;
    return value;
}

}  // namespace

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a replacement that contains `from` is not
    // replaced again: "a" to "aa" turns "aba" into "aabaa". `from` must not be empty, as an empty
    // text matches everywhere.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

bool is_allowed_update_base(std::string_view base) {
    auto url = platform::parse_url(base);
    if (!url) return false;
    if (url->scheme == "https") return true;
    // The WHATWG serialisation of an IPv4 host is dotted decimal, so 0x7f.1 arrives
    // here as 127.0.0.1; a domain keeps letters and so never reads as four octets.
    if (url->scheme == "http") return is_private_host(url->host);
    return false;
}

std::optional<std::string> resolve_update_base(const nlohmann::json& plugin_config, std::string_view built_in_base) {
    if (auto value = env_text(kUpdateBaseVariable)) {
        const auto trimmed = runtime::trim_unicode_space(*value);
        if (is_allowed_update_base(trimmed)) return std::string(trimmed);
        // A refused override is only logged, and the search goes on with the built-in base.
        logs::app_log("WARN", kBaseIgnoredLine);
    }
    const auto built_in = runtime::trim_unicode_space(built_in_base);
    if (!built_in.empty() && is_allowed_update_base(built_in)) return std::string(built_in);

    if (!plugin_config.is_object()) return std::nullopt;
    auto updater = plugin_config.find("updater");
    if (updater == plugin_config.end() || !updater->is_object()) return std::nullopt;
    auto endpoints = updater->find("endpoints");
    if (endpoints == updater->end() || !endpoints->is_array() || endpoints->empty() || !(*endpoints)[0].is_string())
        return std::nullopt;
    // The braces of the placeholders are swapped for letters so that the template parses as a URL;
    // "{{arch}}" becomes "xarchx". Only scheme, host and port are used, so the altered path does
    // not matter.
    auto text = replace_all(replace_all((*endpoints)[0].get<std::string>(), "{{", "x"), "}}", "x");
    auto url = platform::parse_url(text);
    if (!url || !url->host || url->host->empty()) return std::nullopt;
    std::string origin = url->scheme + "://" + *url->host;
    // The parser already drops a port equal to the scheme's default.
    if (url->port) origin += ":" + std::to_string(*url->port);
    return origin;
}

std::optional<std::string> update_extra_root_certificate(std::string_view base) {
    auto override_base = env_text(kUpdateBaseVariable);
    // `base` has to equal the trimmed override as text; even a closing slash on one side only
    // means no extra certificate.
    if (!override_base || runtime::trim_unicode_space(*override_base) != base || !base.starts_with("https://"))
        return std::nullopt;
    auto url = platform::parse_url(base);
    if (!url || !is_private_host(url->host)) return std::nullopt;
    // Taken without the UTF-8 test of env_text, since a Linux path may hold other bytes.
    auto path = runtime::current_env().get(kUpdateCaVariable);
    if (!path) return std::nullopt;
    auto bytes = store::read_optional_file(*path, "");
    // An unreadable or missing file counts as no extra certificate, with no error reported.
    if (!bytes || !*bytes) return std::nullopt;
    return std::move(**bytes);
}

}  // namespace vyn::desktop::update
