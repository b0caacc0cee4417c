/*
 * Defines the three receipt records and how each becomes JSON. The records are plain data whose
 * defaults describe a run that has achieved nothing yet: flags false and optionals empty, so a
 * journey fills in only what it reached. A json_describe overload per record lists the members for
 * the writer. A new member needs both its field and its entry there, because the defaulted
 * comparison picks up the field alone.
 */
#pragma once

// What a lab journey leaves behind: one receipt per journey, written in place as
// indented JSON (members in declaration order, nested values sorted by name, no
// final newline).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json/record.hpp"
#include "desktop/audio/capture_timing.hpp"

namespace vyn::desktop::lab {

// Each of these is the default of its record's schema member, which json_describe lists first, so
// the kind of receipt stands at the top of the text.
inline constexpr std::string_view kAppReceiptSchema = "tovra.ktr-0108.windows-lab-journey-app.v1";
inline constexpr std::string_view kInboundReceiptSchema = "tovra.desktop.lab-inbound.v1";
inline constexpr std::string_view kOutboundReceiptSchema = "tovra.desktop.lab-outbound.v1";

// pass is stored beside the counts and not derived from them, so the code that fills the record
// has to keep them in step.
struct LabRtpCheck {
    bool pass = false;
    std::uint64_t caller_packets_sent = 0;
    std::uint64_t caller_packets_received = 0;
    bool operator==(const LabRtpCheck&) const = default;
};

// An untouched check reads as failed with an empty note.
struct LabCheck {
    bool pass = false;
    std::string note;
    bool operator==(const LabCheck&) const = default;
};

struct LabReceipt {
    std::string schema{kAppReceiptSchema};
    std::string provision_path;
    bool incoming_ring_observed = false;
    bool answered = false;
    std::uint64_t toast_wait_ms = 0;
    LabRtpCheck rtp;
    LabCheck hold;
    LabCheck transfer;
    bool overall = false;
    // Nothing ties this to overall inside the record; both have to be set.
    std::optional<std::string> error;
    bool operator==(const LabReceipt&) const = default;
};

struct LabInboundReceipt {
    std::string schema{kInboundReceiptSchema};
    std::string call_id;
    std::string ring_utc;
    std::string answer_utc;
    bool answered = false;
    // A plain number, so a time that was not set shows as 0.
    std::uint64_t ring_epoch_ms = 0;
    std::uint64_t answer_epoch_ms = 0;
    // Optional, so that no measurement differs from a measured 0.
    std::optional<std::uint64_t> ms_answer_to_first_frame;
    // An empty optional and one holding a JSON null are different values and compare unequal.
    std::optional<nlohmann::json> media;
    std::optional<nlohmann::json> capture;
    bool overall = false;
    std::optional<std::string> error;
    bool operator==(const LabInboundReceipt&) const = default;
};

// OutboundJourney fills this in stages: call_id and dial_utc once the dial has succeeded, the
// answer members after answer_wait, then the samples; run_outbound_journey sets target before the
// run, and overall and error after it.
struct LabOutboundReceipt {
    std::string schema{kOutboundReceiptSchema};
    std::string target;
    std::string call_id;
    // Comes from the stamp thread, or is the time just after the dial returned when that thread
    // gave nothing.
    std::string dial_utc;
    std::optional<std::string> answer_utc;
    bool answered = false;
    // Keeps the earlier sample when a later one can't be parsed, while capture is replaced at each
    // sample, even by nothing.
    std::optional<nlohmann::json> media;
    std::optional<nlohmann::json> capture;
    // Asked for once, right after the attempt to start the audio; empty without an audio backend.
    std::optional<std::string> ringback;
    // True just when the run gave no failure, so the receipt written before the talk time still
    // says false, with no error.
    bool overall = false;
    std::optional<std::string> error;
    bool operator==(const LabOutboundReceipt&) const = default;
};

inline auto json_describe(json::tag_t<LabRtpCheck>) {
    using R = LabRtpCheck;
    return json::record<R>("LabRtpCheck", json::required("pass", &R::pass),
                           json::required("callerPacketsSent", &R::caller_packets_sent),
                           json::required("callerPacketsReceived", &R::caller_packets_received));
}

inline auto json_describe(json::tag_t<LabCheck>) {
    using R = LabCheck;
    return json::record<R>("LabCheck", json::required("pass", &R::pass), json::required("note", &R::note));
}

// rtp, hold and transfer are records themselves, described by the overloads above.
inline auto json_describe(json::tag_t<LabReceipt>) {
    using R = LabReceipt;
    return json::record<R>("LabReceipt", json::required("schema", &R::schema),
                           json::required("provisionPath", &R::provision_path),
                           json::required("incomingRingObserved", &R::incoming_ring_observed),
                           json::required("answered", &R::answered), json::required("toastWaitMs", &R::toast_wait_ms),
                           json::required("rtp", &R::rtp), json::required("hold", &R::hold),
                           json::required("transfer", &R::transfer), json::required("overall", &R::overall),
                           json::required("error", &R::error));
}

inline auto json_describe(json::tag_t<LabInboundReceipt>) {
    using R = LabInboundReceipt;
    return json::record<R>(
        "LabInboundReceipt", json::required("schema", &R::schema), json::required("callId", &R::call_id),
        json::required("ringUtc", &R::ring_utc), json::required("answerUtc", &R::answer_utc),
        json::required("answered", &R::answered), json::required("ringEpochMs", &R::ring_epoch_ms),
        json::required("answerEpochMs", &R::answer_epoch_ms),
        json::required("msAnswerToFirstFrame", &R::ms_answer_to_first_frame), json::required("media", &R::media),
        json::required("capture", &R::capture), json::required("overall", &R::overall),
        json::required("error", &R::error));
}

inline auto json_describe(json::tag_t<LabOutboundReceipt>) {
    using R = LabOutboundReceipt;
    return json::record<R>("LabOutboundReceipt", json::required("schema", &R::schema),
                           json::required("target", &R::target), json::required("callId", &R::call_id),
                           json::required("dialUtc", &R::dial_utc), json::required("answerUtc", &R::answer_utc),
                           json::required("answered", &R::answered), json::required("media", &R::media),
                           json::required("capture", &R::capture), json::required("ringback", &R::ringback),
                           json::required("overall", &R::overall), json::required("error", &R::error));
}

// The receipts' indented text.
std::string serialize_lab_receipt(const LabReceipt& receipt);
std::string serialize_inbound_receipt(const LabInboundReceipt& receipt);
std::string serialize_outbound_receipt(const LabOutboundReceipt& receipt);

// The capture statistics as a value whose members come out sorted by name.
nlohmann::json audio_stats_json_value(const audio::CaptureTiming& timing);

// Creates or truncates the file and writes the whole text (no temporary file, nothing
// appended); the system's error text otherwise.
std::expected<void, std::string> write_text_file(const std::string& path, std::string_view text);

// "<folder of path>/<name>", or nothing when the path has no parent (empty, a root).
// A bare file name lies in the working folder.
std::optional<std::string> file_beside(const std::string& path, std::string_view name);

}  // namespace vyn::desktop::lab
