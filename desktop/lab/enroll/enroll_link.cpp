/*
 * Splits an enrolment link into the service's base address and the token, refusing links that lack
 * either one.
 */
#include "desktop/lab/enroll/enroll_link.hpp"

#include "core/runtime/ascii_text.hpp"
#include "desktop/platform/url/url.hpp"

namespace vyn::desktop::lab {
namespace {

constexpr std::size_t kMinTokenBytes = 8;

}  // namespace

std::expected<EnrollLink, std::string> parse_enroll_link(std::string_view text) {
    const auto url = platform::parse_url(runtime::trim_ascii_space(text));
    if (!url) return std::unexpected(std::string("link: not an absolute URL"));

    const std::string path = url->path();
    // Only the last segment counts: "/enroll/abcd1234" gives "abcd1234", while a path ending in a
    // slash gives an empty token and is refused below.
    const auto slash = path.rfind('/');
    const std::string token = slash == std::string::npos ? std::string() : path.substr(slash + 1);
    // An opaque path is refused even if its text happens to contain a slash and a long enough
    // tail.
    if (url->opaque_path || token.size() < kMinTokenBytes) return std::unexpected(std::string("link has no token"));
    if (!url->host || url->host->empty()) return std::unexpected(std::string("link has no host"));

    // The parser has already dropped a port equal to the scheme's default.
    std::string base = url->scheme + "://" + *url->host;
    if (url->port) base += ":" + std::to_string(*url->port);
    return EnrollLink{std::move(base), token};
}

}  // namespace vyn::desktop::lab
