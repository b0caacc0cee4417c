#pragma once

#include <expected>
#include <optional>
#include <string>

#include "desktop/http/http_client.hpp"

namespace vyn::desktop::update {

struct FeedReply {
    long status = 0;
    std::string body;
};

// One GET of the release feed: 20 s in all, "Accept: application/json", the extra
// root added to the trusted ones, redirects (http and https only) followed unless a
// bearer token is sent. Transport failures: "network: " and libcurl's text.
std::expected<FeedReply, std::string> fetch_release_feed(const std::string& url, const http::HeaderList& headers,
                                                         const std::optional<std::string>& extra_root_pem,
                                                         bool follow_redirects);

}  // namespace vyn::desktop::update
