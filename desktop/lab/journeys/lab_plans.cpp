/*
 * Reads plan files and turns their JSON text into config records. The text from read_utf8_file
 * goes to the reader for its journey, which strips byte-order marks and hands over to read_plan.
 * That template reads the record once and, only after a string type error, reads the same text
 * again into a twin record to choose the wording of the error.
 */
#include "desktop/lab/journeys/lab_plans.hpp"

#include <cerrno>

#include "core/runtime/utf8.hpp"
#include "desktop/store/os_error.hpp"
#include "desktop/store/read_optional_file.hpp"

namespace vyn::desktop::lab {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// The ending read_plan looks for in the reader's error text; the two must match to the letter, or
// path errors keep the general wording.
constexpr std::string_view kStringExpected = ", expected a string";

// The same plans with every path member taking any value. Reading one of them tells
// whether a string type error of the plan stood at a path member: there the twin
// reads on, elsewhere it stops with the same error at the same place.
struct JourneyPathsAnyValue {
    nlohmann::json provision_path;
    nlohmann::json receipt_path;
    // These zeros need not match the real plan's defaults: a twin's values are thrown away and
    // only its error counts.
    std::uint64_t toast_wait_ms = 0;
    std::uint64_t talk_ms = 0;
    std::uint64_t min_packets_each_way = 0;
    std::string transfer_target;
    std::uint64_t ring_timeout_ms = 0;
};
struct InboundPathsAnyValue {
    nlohmann::json provision_path;
    nlohmann::json receipt_path;
    std::uint64_t ring_ms = 0;
    std::uint64_t talk_ms = 0;
    std::uint64_t ring_timeout_ms = 0;
};
struct OutboundPathsAnyValue {
    nlohmann::json provision_path;
    nlohmann::json receipt_path;
    std::string target;
    std::uint64_t talk_ms = 0;
    std::uint64_t ring_timeout_ms = 0;
};

auto json_describe(json::tag_t<JourneyPathsAnyValue>) {
    using P = JourneyPathsAnyValue;
    // Record name, member names and order match the real plan's description, so an error away from
    // the paths compares equal in read_plan; a member added there belongs here too.
    return json::record<P>("LabJourneyConfig", json::required("provisionPath", &P::provision_path),
                           json::required("receiptPath", &P::receipt_path),
                           json::defaulted("toastWaitMs", &P::toast_wait_ms), json::defaulted("talkMs", &P::talk_ms),
                           json::defaulted("minPacketsEachWay", &P::min_packets_each_way),
                           json::defaulted("transferTarget", &P::transfer_target),
                           json::defaulted("ringTimeoutMs", &P::ring_timeout_ms));
}
auto json_describe(json::tag_t<InboundPathsAnyValue>) {
    using P = InboundPathsAnyValue;
    return json::record<P>("LabInboundConfig", json::required("provisionPath", &P::provision_path),
                           json::required("receiptPath", &P::receipt_path), json::defaulted("ringMs", &P::ring_ms),
                           json::defaulted("talkMs", &P::talk_ms), json::defaulted("ringTimeoutMs", &P::ring_timeout_ms));
}
auto json_describe(json::tag_t<OutboundPathsAnyValue>) {
    using P = OutboundPathsAnyValue;
    return json::record<P>("LabOutboundConfig", json::required("provisionPath", &P::provision_path),
                           json::required("receiptPath", &P::receipt_path), json::required("target", &P::target),
                           json::defaulted("talkMs", &P::talk_ms), json::defaulted("ringTimeoutMs", &P::ring_timeout_ms));
}

template <class Plan, class Twin>
std::expected<Plan, std::string> read_plan(std::string_view text) {
    auto plan = json::read<Plan>(text);
    if (plan) return std::move(*plan);
    json::Error error = std::move(plan.error());
    if (error.text().ends_with(kStringExpected)) {
        auto twin = json::read<Twin>(text);
        // With provisionPath given as 5 and the rest right, the twin reads through and the error
        // is reworded; with only transferTarget given as 5, the twin fails alike and the wording
        // stays. A second error further on also counts, as the twin then stops at another place.
        if (twin || twin.error() != error) {
            std::string worded = error.text();
            worded.replace(worded.size() - kStringExpected.size(), kStringExpected.size(), ", expected path string");
            error = json::Error(std::move(worded), error.line(), error.column());
        }
    }
    return std::unexpected(error.message());
}

}  // namespace

// The result points into the caller's text, which must outlive it. Two marks before one brace make
// 7 bytes, and two rounds leave 1.
std::string_view skip_byte_order_marks(std::string_view text) {
    while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    return text;
}

std::expected<std::string, std::string> read_utf8_file(const std::string& path) {
    auto read = store::read_optional_file(path, "");
    if (!read) return std::unexpected(std::move(read.error()));
    // A read that succeeds without content is reported as a missing file, since a plan has to
    // exist.
    if (!*read) return std::unexpected(store::os_error_text(ENOENT));
    std::string text = std::move(**read);
    if (!runtime::is_valid_utf8(text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    return text;
}

std::expected<LabJourneyConfig, std::string> read_journey_plan(std::string_view text) {
    return read_plan<LabJourneyConfig, JourneyPathsAnyValue>(skip_byte_order_marks(text));
}

std::expected<LabInboundConfig, std::string> read_inbound_plan(std::string_view text) {
    return read_plan<LabInboundConfig, InboundPathsAnyValue>(skip_byte_order_marks(text));
}

std::expected<LabOutboundConfig, std::string> read_outbound_plan(std::string_view text) {
    return read_plan<LabOutboundConfig, OutboundPathsAnyValue>(skip_byte_order_marks(text));
}

}  // namespace vyn::desktop::lab
