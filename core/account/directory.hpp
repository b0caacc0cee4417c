#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"

namespace vyn::account {

enum class DirectoryEntryType : std::uint8_t { person, extension, hunt_group, external, shared };

// One entry of the engine's directory list. Field names are the JSON keys.
struct DirectoryEntry {
    std::string id;
    std::string displayName;
    std::string number;
    std::optional<std::string> extension;
    std::optional<std::string> email;
    std::optional<std::string> department;
    DirectoryEntryType entryType = DirectoryEntryType::person;

    bool operator==(const DirectoryEntry&) const = default;
};

struct DirectorySearchRequest {
    std::string query;
    std::string tenantId;
    std::uint32_t limit = 0;
    bool dialableOnly = false;
    std::optional<std::string> siteId;
};

inline auto json_describe(json::tag_t<DirectoryEntryType>) {
    using T = DirectoryEntryType;
    return json::enumeration<T>("DirectoryEntryType", {{"person", T::person},
                                                       {"extension", T::extension},
                                                       {"hunt-group", T::hunt_group},
                                                       {"external", T::external},
                                                       {"shared", T::shared}});
}

inline auto json_describe(json::tag_t<DirectoryEntry>) {
    using T = DirectoryEntry;
    return json::record<T>("DirectoryEntry", json::required("id", &T::id), json::required("displayName", &T::displayName),
                           json::required("number", &T::number),
                           json::optional("extension", &T::extension).omitted_when_absent(),
                           json::optional("email", &T::email).omitted_when_absent(),
                           json::optional("department", &T::department).omitted_when_absent(),
                           json::required("entryType", &T::entryType));
}

inline auto json_describe(json::tag_t<DirectorySearchRequest>) {
    using T = DirectorySearchRequest;
    return json::record<T>("DirectorySearchRequest", json::required("query", &T::query),
                           json::required("tenantId", &T::tenantId), json::required("limit", &T::limit),
                           json::defaulted("dialableOnly", &T::dialableOnly, false),
                           json::optional("siteId", &T::siteId));
}

struct DirectorySearchResult {
    std::string query;
    std::vector<DirectoryEntry> entries;
    bool truncated = false;
    std::uint64_t tookMs = 0;
};

inline auto json_describe(json::tag_t<DirectorySearchResult>) {
    using T = DirectorySearchResult;
    return json::record<T>("DirectorySearchResult", json::required("query", &T::query),
                           json::required("entries", &T::entries), json::required("truncated", &T::truncated),
                           json::required("tookMs", &T::tookMs));
}

// Walks the list in order: an entry matches when its lower-cased display name holds
// the lower-cased trimmed query, else its number or extension holds the trimmed query
// (exactly); an empty query matches all. With dialableOnly, entries without a number
// take no part. At most `limit` matches are kept; `truncated` says more matched.
DirectorySearchResult search_directory(const std::vector<DirectoryEntry>& directory,
                                       const DirectorySearchRequest& request);

// Reads the request (the reader's text on failure), searches and writes the result
// as compact JSON.
std::expected<std::string, std::string> search_directory_json(const std::vector<DirectoryEntry>& directory,
                                                              std::string_view request_json);

// Lower case by Unicode simple case mapping; invalid sequences stay as they are.
std::string unicode_lower(std::string_view text);

}  // namespace vyn::account
