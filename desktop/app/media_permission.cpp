/*
 * Decides whether a page may use media capture by comparing its origin with the app's own, an
 * optional development origin and the meeting origins. The one-argument overload gathers those
 * lists and passes them to the three-argument one, which grants on the first match and otherwise
 * refuses.
 */
#include "desktop/app/media_permission.hpp"

#include <array>

#include "core/runtime/ascii_text.hpp"
#include "desktop/integration/meeting_origins.hpp"
#include "desktop/platform/shell/window_shell.hpp"
#include "desktop/platform/url/url.hpp"
#include "manifest/app_manifest.hpp"

namespace vyn::desktop {

namespace {

bool on_origin(std::string_view lowered_uri, std::string_view origin) {
    return lowered_uri == origin || (lowered_uri.starts_with(origin) && lowered_uri.size() > origin.size() &&
                                     lowered_uri[origin.size()] == '/');
}

}  // namespace


std::optional<std::string> url_origin(std::string_view url) {
    const auto parsed = platform::parse_url(url);
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || !parsed->host || parsed->host->empty()) {
        return std::nullopt;
    }
    return parsed->origin();
}

bool media_request_granted(std::string_view page_uri, std::span<const std::string> meeting_origins,
                           std::optional<std::string_view> development_origin) {
    const std::string lowered = runtime::ascii_lower(page_uri);
    if (on_origin(lowered, platform::kAppOrigin)) return true;
    if (development_origin && on_origin(lowered, *development_origin)) return true;
    const auto origin = url_origin(page_uri);
    // Without this return, a page with no origin would equal a meeting entry that has none either,
    // and be granted.
    if (!origin) return false;
    for (const auto& entry : meeting_origins) {
        if (url_origin(runtime::trim_ascii_space(entry)) == origin) return true;
    }
    return false;
}

bool media_request_granted(std::string_view page_uri) {
#ifdef VYN_DEV_ORIGIN
    const std::optional<std::string_view> kDevelopmentOrigin = manifest::kDevServerOrigin;
#else
    const std::optional<std::string_view> kDevelopmentOrigin;  // a release never grants the dev server
#endif
    std::vector<std::string> origins;
    {
        // The list is copied so that the lock is released before any URL is parsed.
        auto guard = integration::shared_meeting_origins().lock();
        if (guard) origins = **guard;  // a poisoned list counts as empty
    }
    return media_request_granted(page_uri, origins, kDevelopmentOrigin);
}

}  // namespace vyn::desktop
