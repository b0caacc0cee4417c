#include "core/media/telephone_event.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vyn::media {
namespace {

struct Sent {
  bool end;
  std::uint16_t duration;
  bool starts;
};

std::vector<Sent> drain(std::deque<DtmfEvent>& queue, int ticks) {
  std::vector<Sent> sent;
  for (int i = 0; i < ticks; ++i) {
    if (auto p = next_telephone_event_packet(queue)) {
      sent.push_back({(p->payload[1] & 0x80) != 0, static_cast<std::uint16_t>(p->payload[2] << 8 | p->payload[3]),
                      p->starts_event});
    }
  }
  return sent;
}

TEST(TelephoneEventSend, OneDigitIsEightBodyAndThreeEndPackets) {
  std::deque<DtmfEvent> queue{DtmfEvent{.event = 5}};
  const auto first = next_telephone_event_packet(queue);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->payload, (std::array<std::uint8_t, 4>{5, 10, 0, 160}));
  EXPECT_TRUE(first->starts_event);
  const auto rest = drain(queue, 10);
  ASSERT_EQ(rest.size(), 10u);
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_FALSE(rest[i].end);
    EXPECT_EQ(rest[i].duration, 160 * (i + 2));
    EXPECT_FALSE(rest[i].starts);
  }
  for (std::size_t i = 7; i < 10; ++i) {
    EXPECT_TRUE(rest[i].end);
    EXPECT_EQ(rest[i].duration, 1280);
    EXPECT_FALSE(rest[i].starts);
  }
  EXPECT_TRUE(queue.empty());
}

// Events share the audio's clock: with Opus a 20 ms tick is 960 units of 48 kHz.
TEST(TelephoneEventSend, DurationCountsInTheAudioClocksUnits) {
  std::deque<DtmfEvent> queue{DtmfEvent{.event = 5}};
  std::uint16_t last = 0;
  for (int i = 0; i < 11; ++i) {
    const auto p = next_telephone_event_packet(queue, 960);
    ASSERT_TRUE(p);
    last = static_cast<std::uint16_t>(p->payload[2] << 8 | p->payload[3]);
    if (i == 0) {
      EXPECT_EQ(last, 960);
    }
  }
  EXPECT_EQ(last, 8 * 960) << "the end packets repeat the whole 160 ms";
  EXPECT_TRUE(queue.empty());
}

TEST(TelephoneEventSend, NextDigitStartsOnTheFollowingTickWithItsOwnMarker) {
  std::deque<DtmfEvent> queue{DtmfEvent{.event = 1}, DtmfEvent{.event = 11, .volume = 0xFF}};
  drain(queue, 11);
  const auto p = next_telephone_event_packet(queue);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->starts_event);
  EXPECT_EQ(p->payload[0], 11);
  EXPECT_EQ(p->payload[1], 0x3F);  // only the low 6 bits of the volume
}

TEST(TelephoneEventSend, DurationSaturatesAndEmptyQueueGivesNothing) {
  std::deque<DtmfEvent> queue{DtmfEvent{.duration = 0xFF00, .body_packets_left = 2}};
  const auto sent = drain(queue, 2);
  EXPECT_EQ(sent[0].duration, 0xFFA0);
  EXPECT_EQ(sent[1].duration, 0xFFFF);
  std::deque<DtmfEvent> empty;
  EXPECT_FALSE(next_telephone_event_packet(empty));
}

TEST(DtmfEventCode, MapsDigitKeys) {
  const std::pair<char, int> cases[] = {{'0', 0}, {'9', 9}, {'*', 10}, {'#', 11}, {'A', 12}, {'d', 15}};
  for (auto [digit, code] : cases) EXPECT_EQ(dtmf_event_code(digit), code) << digit;
  EXPECT_FALSE(dtmf_event_code('E'));
  EXPECT_FALSE(dtmf_event_code(' '));
}

std::vector<std::uint8_t> event_payload(std::uint8_t code, bool end, std::uint16_t duration = 400) {
  return {code, static_cast<std::uint8_t>((end ? 0x80 : 0) | 10), static_cast<std::uint8_t>(duration >> 8),
          static_cast<std::uint8_t>(duration)};
}

TEST(TelephoneEventReceive, DigitsFromEventSequences) {
  struct Packet {
    std::uint8_t code;
    bool end;
  };
  struct Case {
    const char* what;
    std::vector<Packet> packets;
    std::string digits;
  };
  const Case cases[] = {
      {"body, body, three ends", {{5, false}, {5, false}, {5, true}, {5, true}, {5, true}}, "5"},
      {"end of another code right after an ended digit", {{5, false}, {5, true}, {11, true}}, "5"},
      {"end packet as the very first event", {{11, true}}, "#"},
      {"code above 15 is ignored", {{16, true}}, ""},
      {"two digits", {{1, false}, {1, true}, {2, false}, {2, true}, {2, true}}, "12"},
      {"letters", {{12, false}, {12, true}, {15, false}, {15, true}}, "AD"},
  };
  for (const Case& c : cases) {
    DtmfReceiveState state;
    std::string digits;
    for (const Packet& p : c.packets) {
      if (auto d = receive_telephone_event(state, event_payload(p.code, p.end))) digits += *d;
    }
    EXPECT_EQ(digits, c.digits) << c.what;
  }
}

TEST(TelephoneEventReceive, ShortPayloadLeavesStateAlone) {
  DtmfReceiveState state;
  receive_telephone_event(state, event_payload(3, false, 160));
  const std::vector<std::uint8_t> three{3, 0x80, 0};
  EXPECT_FALSE(receive_telephone_event(state, three));
  EXPECT_EQ(state.current.state, TelephoneEventState::InProgress);
  EXPECT_EQ(state.current.duration, 160);
  EXPECT_EQ(state.last.state, TelephoneEventState::None);
}

}  // namespace
}  // namespace vyn::media
