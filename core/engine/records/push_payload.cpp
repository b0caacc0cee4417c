/*
 * Reads a push wake payload from JSON, checks it against the configured account and builds the
 * record that push_wake_report_to_json prints. accept_push_payload first gathers the string
 * entries, then runs lookup_push_field over the kFields table, which accepts several spellings per
 * field, and only then compares the recipient with the account. Each failure returns its own error
 * text and no record.
 */
#include "core/engine/records/push_payload.hpp"

#include <array>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/runtime/ascii_text.hpp"
#include "core/runtime/unicode_space.hpp"
#include "core/sip/text.hpp"

namespace vyn::engine {

namespace {

// One logical field: the name used in error texts, the key spellings accepted for it, and whether
// it must be present.
struct PushField {
    std::string_view canonical;
    std::array<std::string_view, 4> aliases;
    std::size_t alias_count;
    bool required;

    // Stops at alias_count so the empty filler slots are not offered as aliases; an empty key
    // would otherwise match one.
    std::span<const std::string_view> alias_span() const { return {aliases.data(), alias_count}; }
};

// The order is part of the contract: accept_push_payload addresses fields by position, such as 0
// for callId, 1 for recipientExtension, 6 for identifierKind and 9 for provider. Reordering or
// inserting rows means changing those indexes too, and the required rows must stay ahead of index
// 7.
constexpr std::array<PushField, 10> kFields{{
    {"callId", {"call_id", "callId", "cid", ""}, 3, true},
    {"recipientExtension", {"recipientExtension", "recipient_extension", "aorUser", "aor_user"}, 4, true},
    {"tenantId", {"tenantId", "tenant_id", "tenant", "tid"}, 4, true},
    {"principalId", {"principalId", "principal_id", "", ""}, 2, true},
    {"registrationId", {"registrationId", "registration_id", "", ""}, 2, true},
    {"topic", {"topic", "", "", ""}, 1, true},
    {"identifierKind", {"identifierKind", "identifier_kind", "", ""}, 2, true},
    {"from", {"from", "caller", "remote", ""}, 3, false},
    {"displayName", {"display_name", "displayName", "name", ""}, 3, false},
    {"provider", {"pn_provider", "pnProvider", "provider", ""}, 3, false},
}};

// Below U+0020, U+007F, or a C1 control (U+0080..U+009F, encoded C2 80..C2 9F).
bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x20 || b == 0x7F) return true;
        // C1 controls take two bytes in UTF-8, so the lead byte alone decides nothing: C2 85 is
        // rejected, while C2 A0, a no-break space, passes.
        if (b == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

bool is_known_identifier_kind(std::string_view kind) {
    // Matched exactly, case included, unlike the payload's keys.
    return kind == "apns_device_token" || kind == "firebase_installation_id" || kind == "fcm_registration_token";
}

}  // namespace

std::optional<std::string_view> canonical_push_field(std::string_view key) {
    for (const auto& field : kFields) {
        for (auto alias : field.alias_span()) {
            if (runtime::ascii_iequals(alias, key)) return field.canonical;
        }
    }
    return std::nullopt;
}

// Scans every entry instead of stopping at the first hit, so that disagreeing aliases are noticed.
// With call_id "a1" and cid " a1 " the result is "a1"; with cid "b2" it is a conflict error.
std::expected<std::optional<std::string>, std::string> lookup_push_field(const PushEntries& entries,
                                                                         std::string_view canonical,
                                                                         std::span<const std::string_view> aliases,
                                                                         bool required) {
    std::optional<std::string> found;
    for (const auto& [key, value] : entries) {
        bool matches = false;
        for (auto alias : aliases) {
            matches = matches || runtime::ascii_iequals(alias, key);
        }
        if (!matches) continue;
        const std::string_view trimmed = runtime::trim_unicode_space(value);
        if (trimmed.empty()) {
            // A blank required field fails even when another alias holds a value; a blank optional
            // one counts as absent.
            if (required) return std::unexpected("push payload has empty field " + std::string(canonical));
            continue;
        }
        // Checked after trimming, so whitespace stripped from the ends does not count as a control
        // character.
        if (has_control_character(trimmed)) {
            return std::unexpected("push payload has invalid value for " + std::string(canonical));
        }
        if (found && *found != trimmed) {
            return std::unexpected("push payload has conflicting aliases for " + std::string(canonical));
        }
        found = std::string(trimmed);
    }
    if (!found && required) {
        // callId is reported under its snake_case spelling; the other required fields use the
        // canonical name.
        if (canonical == "callId") return std::unexpected(std::string("push payload missing call_id"));
        return std::unexpected("push payload missing recipient field " + std::string(canonical));
    }
    return found;
}

std::expected<PushWakeRecord, std::string> accept_push_payload(std::string_view text,
                                                               const std::optional<account::AccountConfig>& account,
                                                               std::int64_t unix_now) {
    auto parsed = json::parse(text);
    if (!parsed) return std::unexpected("invalid push JSON: " + parsed.error().message());
    if (!parsed->is_object()) return std::unexpected(std::string("invalid push JSON: expected object"));
    if (parsed->empty()) return std::unexpected(std::string("empty push payload"));

    PushEntries entries;
    for (const auto& [key, value] : parsed->items()) {
        // A non-string value is an error only under a known alias, so "from": null fails although
        // from is optional, while unknown keys may hold anything.
        if (value.is_string()) {
            entries.emplace_back(key, value.get<std::string>());
        } else if (auto canonical = canonical_push_field(key)) {
            return std::unexpected("push payload has invalid type for " + std::string(*canonical));
        }
    }

    std::array<std::optional<std::string>, kFields.size()> values;
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        // Runs once the seven required fields are read and before the optional ones. Dereferencing
        // values[6] is valid because a missing required field has already returned an error.
        if (i == 7 && !is_known_identifier_kind(*values[6])) {
            return std::unexpected(std::string("push payload has unsupported identifierKind"));
        }
        auto value = lookup_push_field(entries, kFields[i].canonical, kFields[i].alias_span(), kFields[i].required);
        if (!value) return std::unexpected(value.error());
        values[i] = std::move(*value);
    }

    // The account is looked at after the payload, so a malformed payload reports its own error
    // even when nothing is configured.
    if (!account) return std::unexpected(std::string("not configured"));
    // An exact, case-sensitive match with the account's username.
    if (*values[1] != account->username) {
        return std::unexpected(std::string("push recipient extension does not match configured account"));
    }

    PushWakeRecord record;
    record.call_id = *values[0];
    // The payload's provider wins, then the account's pn_provider, then the literal "none".
    if (values[9]) {
        record.provider = *values[9];
    } else if (account->push.pn_provider) {
        record.provider = *account->push.pn_provider;
    } else {
        record.provider = "none";
    }
    record.note = std::string(kPushWakeNote);
    // Zero and negative times are stored as 0, so woke_at is not negative.
    record.woke_at = unix_now > 0 ? unix_now : 0;
    record.from = values[7];
    record.recipient_extension = values[1];
    record.tenant_id = values[2];
    record.principal_id = values[3];
    record.registration_id = values[4];
    record.topic = values[5];
    record.identifier_kind = values[6];
    // mode, delivered, within_budget and budget_ms keep their defaults: the record claims no
    // delivery and no measured budget.
    return record;
}

std::string push_wake_report_to_json(const PushWakeRecord& r) {
    json::Writer w(json::Style::compact);
    w.begin_object();
    w.key("call_id");
    w.string(r.call_id);
    w.key("provider");
    w.string(r.provider);
    w.key("mode");
    w.string(r.mode == 0 ? "credential_gapped_stub" : "live");
    w.key("delivered");
    w.boolean(r.delivered);
    w.key("note");
    w.string(r.note);
    w.key("woke_at");
    w.integer(r.woke_at);
    w.key("from");
    // from and within_budget keep their key and carry null when absent, in contrast to the
    // recipient fields below.
    if (r.from) {
        w.string(*r.from);
    } else {
        w.null();
    }
    // Writes key and value together or nothing at all, so an absent field leaves no key behind.
    const auto optional_member = [&w](std::string_view key, const std::optional<std::string>& value) {
        if (value) {
            w.key(key);
            w.string(*value);
        }
    };
    optional_member("recipient_extension", r.recipient_extension);
    optional_member("tenant_id", r.tenant_id);
    optional_member("principal_id", r.principal_id);
    optional_member("registration_id", r.registration_id);
    optional_member("topic", r.topic);
    optional_member("identifier_kind", r.identifier_kind);
    w.key("within_budget");
    if (r.within_budget) {
        w.boolean(*r.within_budget);
    } else {
        w.null();
    }
    w.key("budget_ms");
    w.unsigned_integer(r.budget_ms);
    w.end_object();
    return std::move(w).take();
}

}  // namespace vyn::engine
