#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/account/account_config.hpp"

namespace vyn::engine {

// What push wake handling records of a payload.
struct PushWakeRecord {
    std::string call_id;
    std::string provider;
    std::uint8_t mode = 0;  // 0 the credential-gapped stub, 1 live
    bool delivered = false;
    std::string note;
    std::int64_t woke_at = 0;
    std::optional<std::string> from;
    std::optional<std::string> recipient_extension;
    std::optional<std::string> tenant_id;
    std::optional<std::string> principal_id;
    std::optional<std::string> registration_id;
    std::optional<std::string> topic;
    std::optional<std::string> identifier_kind;
    std::optional<bool> within_budget;
    std::uint64_t budget_ms = 5000;

    bool operator==(const PushWakeRecord&) const = default;
};

inline constexpr std::string_view kPushWakeNote =
    "wake payload recorded by core; provider acceptance and device delivery are not proven here";

using PushEntries = std::vector<std::pair<std::string, std::string>>;

// The canonical field name whose alias `key` is (ASCII case ignored).
std::optional<std::string_view> canonical_push_field(std::string_view key);

// One field's trimmed value, absent, or the lookup's error text.
std::expected<std::optional<std::string>, std::string> lookup_push_field(const PushEntries& entries,
                                                                         std::string_view canonical,
                                                                         std::span<const std::string_view> aliases,
                                                                         bool required);

// Reads and checks a payload against the configured account (none: "not configured").
std::expected<PushWakeRecord, std::string> accept_push_payload(std::string_view text,
                                                               const std::optional<account::AccountConfig>& account,
                                                               std::int64_t unix_now);

// The push-wake reply: compact, snake_case keys.
std::string push_wake_report_to_json(const PushWakeRecord& record);

}  // namespace vyn::engine
