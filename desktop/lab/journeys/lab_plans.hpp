#pragma once

// The plans a lab journey is started with, as named by --lab-journey=, --lab-inbound=
// and --lab-outbound=. Read strictly: object or array form, unknown members skipped,
// a repeated member refused, leading byte-order marks skipped.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json/reader.hpp"
#include "core/json/record.hpp"

namespace vyn::desktop::lab {

inline constexpr std::string_view kDefaultTransferTarget = "102";

struct LabJourneyConfig {
    std::string provision_path;
    std::string receipt_path;
    std::uint64_t toast_wait_ms = 2500;
    std::uint64_t talk_ms = 8000;
    std::uint64_t min_packets_each_way = 25;
    std::string transfer_target{kDefaultTransferTarget};
    std::uint64_t ring_timeout_ms = 90000;
    bool operator==(const LabJourneyConfig&) const = default;
};

struct LabInboundConfig {
    std::string provision_path;
    std::string receipt_path;
    std::uint64_t ring_ms = 3000;
    std::uint64_t talk_ms = 8000;
    std::uint64_t ring_timeout_ms = 90000;
    bool operator==(const LabInboundConfig&) const = default;
};

struct LabOutboundConfig {
    std::string provision_path;
    std::string receipt_path;
    std::string target;
    std::uint64_t talk_ms = 8000;
    std::uint64_t ring_timeout_ms = 90000;
    bool operator==(const LabOutboundConfig&) const = default;
};

inline auto json_describe(json::tag_t<LabJourneyConfig>) {
    using P = LabJourneyConfig;
    return json::record<P>("LabJourneyConfig", json::required("provisionPath", &P::provision_path),
                           json::required("receiptPath", &P::receipt_path),
                           json::defaulted("toastWaitMs", &P::toast_wait_ms, std::uint64_t{2500}),
                           json::defaulted("talkMs", &P::talk_ms, std::uint64_t{8000}),
                           json::defaulted("minPacketsEachWay", &P::min_packets_each_way, std::uint64_t{25}),
                           json::defaulted("transferTarget", &P::transfer_target, std::string(kDefaultTransferTarget)),
                           json::defaulted("ringTimeoutMs", &P::ring_timeout_ms, std::uint64_t{90000}));
}

inline auto json_describe(json::tag_t<LabInboundConfig>) {
    using P = LabInboundConfig;
    return json::record<P>("LabInboundConfig", json::required("provisionPath", &P::provision_path),
                           json::required("receiptPath", &P::receipt_path),
                           json::defaulted("ringMs", &P::ring_ms, std::uint64_t{3000}),
                           json::defaulted("talkMs", &P::talk_ms, std::uint64_t{8000}),
                           json::defaulted("ringTimeoutMs", &P::ring_timeout_ms, std::uint64_t{90000}));
}

inline auto json_describe(json::tag_t<LabOutboundConfig>) {
    using P = LabOutboundConfig;
    return json::record<P>("LabOutboundConfig", json::required("provisionPath", &P::provision_path),
                           json::required("receiptPath", &P::receipt_path), json::required("target", &P::target),
                           json::defaulted("talkMs", &P::talk_ms, std::uint64_t{8000}),
                           json::defaulted("ringTimeoutMs", &P::ring_timeout_ms, std::uint64_t{90000}));
}

// The text without its leading U+FEFF characters, however many.
std::string_view skip_byte_order_marks(std::string_view text);

// The whole file as UTF-8 text, or the system's error text ("<strerror> (os error N)";
// "stream did not contain valid UTF-8" for other bytes).
std::expected<std::string, std::string> read_utf8_file(const std::string& path);

// A plan's text read into its record; the reader's error text (with its place)
// otherwise. Path members expect a "path string".
std::expected<LabJourneyConfig, std::string> read_journey_plan(std::string_view text);
std::expected<LabInboundConfig, std::string> read_inbound_plan(std::string_view text);
std::expected<LabOutboundConfig, std::string> read_outbound_plan(std::string_view text);

}  // namespace vyn::desktop::lab
