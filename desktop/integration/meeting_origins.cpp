/*
 * Reduces URLs to origins and compares them, to decide whether a meeting page is on the allowed
 * list. Entries and URLs pass through the same normal form, so a plain string comparison is
 * enough. The setter builds the list once and writes it to two stores, the caller's state and a
 * process-wide one, each under its own lock.
 */
#include "desktop/integration/meeting_origins.hpp"

#include <algorithm>

#include "core/runtime/ascii_text.hpp"
#include "desktop/platform/url/url.hpp"

namespace vyn::desktop::integration {
namespace {


}  // namespace

std::optional<std::string> normalize_meeting_origin(std::string_view text) {
    auto url = platform::parse_url(runtime::trim_ascii_space(text));
    if (!url || url->scheme != "https" || url->has_credentials()) return std::nullopt;
    auto path = url->path();
    // A single slash counts as no path, so an origin may be written with or without it.
    if (!path.empty() && path != "/") return std::nullopt;
    if (url->query || url->fragment) return std::nullopt;
    if (!url->host) return std::nullopt;
    std::string host = runtime::ascii_lower(*url->host);
    if (host.empty() || host.find(' ') != std::string::npos) return std::nullopt;
    std::string origin = "https://" + host;
    if (url->port) origin += ":" + std::to_string(*url->port);
    return origin;
}

std::optional<std::string> meeting_origin_of(std::string_view text) {
    auto url = platform::parse_url(text);
    if (!url || (url->scheme != "https" && url->scheme != "http") || !url->host) return std::nullopt;
    std::string origin = url->scheme + "://" + runtime::ascii_lower(*url->host);
    if (url->port) origin += ":" + std::to_string(*url->port);
    return origin;
}

std::vector<std::string> normalized_meeting_origins(const std::vector<std::string>& entries) {
    std::vector<std::string> list;
    for (const auto& entry : entries) {
        auto origin = normalize_meeting_origin(entry);
        // The repeat check runs on normal forms, so two spellings that differ in host case give
        // one entry.
        if (origin && std::find(list.begin(), list.end(), *origin) == list.end()) list.push_back(std::move(*origin));
    }
    return list;
}

bool meeting_url_allowed(std::string_view url, const std::vector<std::string>& allowed) {
    auto origin = meeting_origin_of(url);
    if (!origin) return false;
    // The first step strips path and query, which the normal form would refuse. This second one
    // refuses http, which the first lets through.
    auto wanted = normalize_meeting_origin(*origin);
    if (!wanted) return false;
    return std::any_of(allowed.begin(), allowed.end(), [&](const std::string& entry) {
        auto normalized = normalize_meeting_origin(entry);
        return normalized && *normalized == *wanted;
    });
}

runtime::PoisonMutex<std::vector<std::string>>& shared_meeting_origins() {
    static runtime::PoisonMutex<std::vector<std::string>> origins;
    return origins;
}

void set_meeting_origins(MeetingState& state, const std::vector<std::string>& entries) {
    auto list = normalized_meeting_origins(entries);
    // The two locks are taken one after the other, so for a moment one store can hold the new list
    // and the other the old one.
    if (auto guard = state.origins.lock()) **guard = list;
    if (auto guard = shared_meeting_origins().lock()) **guard = std::move(list);
}

std::vector<std::string> allowed_meeting_origins(MeetingState& state) {
    auto guard = state.origins.lock();
    if (!guard) return {};
    return **guard;
}

}  // namespace vyn::desktop::integration
