/*
 * Pins the exact JSON text of the three lab receipts, and the helpers that write a file and name a
 * file next to a path. Each receipt test fills some fields, leaves the others at their initial
 * values, compares the serialized text byte for byte and reads it back into an equal struct. A
 * receipt's own members come out in a fixed order, while nested media and capture values come out
 * sorted by name.
 */
#include "desktop/lab/journeys/lab_receipts.hpp"

#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "desktop/lab/journeys/lab_plans.hpp"
#include "tests/support/temp_dir.hpp"

namespace vyn::desktop::lab {
namespace {

TEST(LabReceipts, AppReceiptInDeclarationOrderWithEscapesAndNullError) {
    LabReceipt receipt;
    receipt.provision_path = "C:\\lab\\\"p\"\x01.json";
    receipt.incoming_ring_observed = true;
    receipt.toast_wait_ms = 2500;
    // The order is pass, packets sent, packets received. transfer is left unset and shows pass
    // false with an empty note, not null.
    receipt.rtp = {true, 30, 41};
    receipt.hold = {true, "hold then resume"};
    const std::string expected = "{\n"
                                 "  \"schema\": \"tovra.ktr-0108.windows-lab-journey-app.v1\",\n"
                                 "  \"provisionPath\": \"C:\\\\lab\\\\\\\"p\\\"\\u0001.json\",\n"
                                 "  \"incomingRingObserved\": true,\n"
                                 "  \"answered\": false,\n"
                                 "  \"toastWaitMs\": 2500,\n"
                                 "  \"rtp\": {\n"
                                 "    \"pass\": true,\n"
                                 "    \"callerPacketsSent\": 30,\n"
                                 "    \"callerPacketsReceived\": 41\n"
                                 "  },\n"
                                 "  \"hold\": {\n"
                                 "    \"pass\": true,\n"
                                 "    \"note\": \"hold then resume\"\n"
                                 "  },\n"
                                 "  \"transfer\": {\n"
                                 "    \"pass\": false,\n"
                                 "    \"note\": \"\"\n"
                                 "  },\n"
                                 "  \"overall\": false,\n"
                                 "  \"error\": null\n"
                                 "}";
    const auto text = serialize_lab_receipt(receipt);
    EXPECT_EQ(text, expected);
    EXPECT_EQ(*json::read<LabReceipt>(text), receipt);
    // The sizes count characters without a terminating null: 41 is the length of the schema text
    // spelled out in expected.
    EXPECT_EQ(kAppReceiptSchema.size(), 41u);
    EXPECT_EQ(kInboundReceiptSchema.size(), 28u);
    EXPECT_EQ(kOutboundReceiptSchema.size(), 29u);
}

TEST(LabReceipts, InboundReceiptSortsNestedValuesAndKeepsEmptyContainers) {
    LabInboundReceipt receipt;
    receipt.call_id = "c1";
    receipt.ring_utc = "2026-02-28T09:05:07Z";
    receipt.answer_utc = "2026-02-28T09:05:10Z";
    receipt.answered = true;
    // The two epochs are 3000 ms apart, like the two time texts. Both forms are printed as given,
    // and msAnswerToFirstFrame is not derived from them: it stays null.
    receipt.ring_epoch_ms = 1772269507000;
    receipt.answer_epoch_ms = 1772269510000;
    // nlohmann::json keeps object members sorted by name, so timings, packets_sent, b, a come out
    // as a, b, packets_sent, timings, and z, y inside a as y, z. Array order is kept, and empty
    // containers stay on one line. 0.25 has an exact binary form, so it survives the round trip
    // unchanged.
    receipt.media = nlohmann::json::parse(R"({"timings":{},"packets_sent":3,"b":[],"a":{"z":0.25,"y":[1,{}]}})");
    receipt.overall = true;
    const std::string expected = "{\n"
                                 "  \"schema\": \"tovra.desktop.lab-inbound.v1\",\n"
                                 "  \"callId\": \"c1\",\n"
                                 "  \"ringUtc\": \"2026-02-28T09:05:07Z\",\n"
                                 "  \"answerUtc\": \"2026-02-28T09:05:10Z\",\n"
                                 "  \"answered\": true,\n"
                                 "  \"ringEpochMs\": 1772269507000,\n"
                                 "  \"answerEpochMs\": 1772269510000,\n"
                                 "  \"msAnswerToFirstFrame\": null,\n"
                                 "  \"media\": {\n"
                                 "    \"a\": {\n"
                                 "      \"y\": [\n"
                                 "        1,\n"
                                 "        {}\n"
                                 "      ],\n"
                                 "      \"z\": 0.25\n"
                                 "    },\n"
                                 "    \"b\": [],\n"
                                 "    \"packets_sent\": 3,\n"
                                 "    \"timings\": {}\n"
                                 "  },\n"
                                 "  \"capture\": null,\n"
                                 "  \"overall\": true,\n"
                                 "  \"error\": null\n"
                                 "}";
    const auto text = serialize_inbound_receipt(receipt);
    EXPECT_EQ(text, expected);
    EXPECT_EQ(*json::read<LabInboundReceipt>(text), receipt);
}

TEST(LabReceipts, OutboundReceiptCarriesCaptureStatisticsSortedWithNulls) {
    // The statistics are not derived from each other: 50 produced and 48 pushed leave
    // frames_dropped at 0, and attached does not fill attached_epoch_ms, which stays null.
    audio::CaptureTiming timing;
    timing.device_open_ms = 12;
    timing.frames_produced = 50;
    timing.frames_pushed = 48;
    timing.first_frame_epoch_ms = 1000;
    timing.attached = true;
    LabOutboundReceipt receipt;
    receipt.target = "sip:100@127.0.0.1";
    // As a JSON value the statistics sort by byte: attach_to_first_frame_ms precedes attached
    // because the underscore, 0x5F, is below e, 0x65.
    receipt.capture = audio_stats_json_value(timing);
    receipt.error = "tab\there";
    const std::string expected = "{\n"
                                 "  \"schema\": \"tovra.desktop.lab-outbound.v1\",\n"
                                 "  \"target\": \"sip:100@127.0.0.1\",\n"
                                 "  \"callId\": \"\",\n"
                                 "  \"dialUtc\": \"\",\n"
                                 "  \"answerUtc\": null,\n"
                                 "  \"answered\": false,\n"
                                 "  \"media\": null,\n"
                                 "  \"capture\": {\n"
                                 "    \"attach_to_first_frame_ms\": 0,\n"
                                 "    \"attached\": true,\n"
                                 "    \"attached_epoch_ms\": null,\n"
                                 "    \"device_open_epoch_ms\": null,\n"
                                 "    \"device_open_ms\": 12,\n"
                                 "    \"error\": null,\n"
                                 "    \"first_frame_epoch_ms\": 1000,\n"
                                 "    \"frames_dropped\": 0,\n"
                                 "    \"frames_paced\": 0,\n"
                                 "    \"frames_produced\": 50,\n"
                                 "    \"frames_pushed\": 48,\n"
                                 "    \"frames_rejected\": 0,\n"
                                 "    \"hand_off_epoch_ms\": null,\n"
                                 "    \"hand_offs\": 0,\n"
                                 "    \"owner\": null\n"
                                 "  },\n"
                                 "  \"ringback\": null,\n"
                                 "  \"overall\": false,\n"
                                 "  \"error\": \"tab\\there\"\n"
                                 "}";
    const auto text = serialize_outbound_receipt(receipt);
    EXPECT_EQ(text, expected);
    EXPECT_EQ(*json::read<LabOutboundReceipt>(text), receipt);
}

TEST(LabReceipts, TextFilesAreReplacedWholeInPlace) {
    auto dir = *test::TempDir::make("lab-receipts");
    // 500 bytes are replaced by 2. If the old content were not dropped, 498 x characters would
    // follow the braces.
    const auto path = *dir.write_file("r.json", std::string(500, 'x'));
    ASSERT_TRUE(write_text_file(path.string(), "{}"));
    EXPECT_EQ(*read_utf8_file(path.string()), "{}");
    // Missing folders are not created; the caller gets the system's text.
    EXPECT_EQ(write_text_file((dir.path() / "no-such-folder" / "r.json").string(), "{}").error(),
              "No such file or directory (os error 2)");
}

TEST(LabReceipts, FilesBesideAPath) {
    struct Case {
        std::string path;
        std::optional<std::string> beside;
    };
    // Only the last component is replaced. A bare file name gives a bare result without a leading
    // dot and slash, and a path with no file name, empty or just the root, gives nullopt, which
    // callers have to handle.
    const std::vector<Case> cases = {
        {"/tmp/run/receipt.json", "/tmp/run/lab.flag"},
        {"receipt.json", "lab.flag"},
        {"a/b/receipt.json", "a/b/lab.flag"},
        {"", std::nullopt},
        {"/", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(file_beside(c.path, "lab.flag"), c.beside) << c.path;
}

}  // namespace
}  // namespace vyn::desktop::lab
