/*
 * Compares the whole JSON text that serialize_audio_stats makes of a CaptureTiming, so key order,
 * nulls and escaping are all held fixed; renaming or moving a key breaks both expectations.
 */
#include "desktop/audio/capture_timing.hpp"

#include <gtest/gtest.h>

namespace vyn::audio {
namespace {

TEST(CaptureTimingJson, KeysInTheHostsOrderAbsentValuesNull) {
    // Unset times, error and owner appear as null and are not left out, while counters stay 0 and
    // the flag false.
    EXPECT_EQ(serialize_audio_stats(CaptureTiming{}),
              R"({"device_open_ms":0,"device_open_epoch_ms":null,"frames_produced":0,"frames_pushed":0,)"
              R"("frames_rejected":0,"frames_paced":0,"attached_epoch_ms":null,"first_frame_epoch_ms":null,)"
              R"("error":null,"frames_dropped":0,"attached":false,"attach_to_first_frame_ms":0,"owner":null,)"
              R"("hand_offs":0,"hand_off_epoch_ms":null})");

    // Each number differs from the others, so two fields swapped in the serializer would show.
    CaptureTiming t;
    t.device_open_epoch_ms = 1700000000001;
    t.attached_epoch_ms = 1700000000002;
    t.first_frame_epoch_ms = 1700000000003;
    t.hand_off_epoch_ms = 1700000000004;
    // The quotes check escaping: they must come out as \" inside the JSON string.
    t.error = "input \"x\"";
    t.owner = "call-1";
    t.device_open_ms = 5;
    t.frames_produced = 6;
    t.frames_pushed = 7;
    t.frames_rejected = 8;
    t.frames_paced = 9;
    t.frames_dropped = 10;
    t.attach_to_first_frame_ms = 11;
    t.hand_offs = 12;
    t.attached = true;
    EXPECT_EQ(serialize_audio_stats(t),
              R"({"device_open_ms":5,"device_open_epoch_ms":1700000000001,"frames_produced":6,"frames_pushed":7,)"
              R"("frames_rejected":8,"frames_paced":9,"attached_epoch_ms":1700000000002,)"
              R"("first_frame_epoch_ms":1700000000003,"error":"input \"x\"","frames_dropped":10,"attached":true,)"
              R"("attach_to_first_frame_ms":11,"owner":"call-1","hand_offs":12,"hand_off_epoch_ms":1700000000004})");
}

}  // namespace
}  // namespace vyn::audio
