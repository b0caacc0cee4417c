/*
 * Feeds byte chunks to extract_frames and checks how it cuts them into SIP messages. A
 * FramingState lives across the calls: finished messages collect in ready, double CRLFs are
 * counted in pending_pings, and bytes that cannot be cut yet stay in buffer for the next chunk.
 * The msg and with_length helpers build the input, and tables of cases vary the chunking, the
 * Content-Length spelling and the sizes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sip/framing.hpp"

namespace vyn::sip {
namespace {

// Each line in extra_headers must bring its own CRLF, because only the blank line that ends the
// head is added here. With no extra headers the message has no Content-Length, which the failure
// cases use.
std::string msg(std::string_view extra_headers, std::string_view body) {
    return "OPTIONS sip:b SIP/2.0\r\nVia: x\r\n" + std::string(extra_headers) + "\r\n" + std::string(body);
}

std::string with_length(std::string_view body) {
    return msg("Content-Length: " + std::to_string(body.size()) + "\r\n", body);
}

TEST(StreamFraming, TwoMessagesInOneChunk) {
    FramingState state;
    const auto a = with_length("abc");
    const auto b = with_length("");
    ASSERT_TRUE(extract_frames(state, a + b));
    ASSERT_EQ(state.ready.size(), 2u);
    EXPECT_EQ(state.ready[0], a);
    EXPECT_EQ(state.ready[1], b);
    EXPECT_TRUE(state.buffer.empty());
}

TEST(StreamFraming, SplitReadsAtEveryPosition) {
    const auto text = with_length("hello body") + with_length("x");
    // Cuts at 0 and text.size() make one chunk empty, so an empty chunk has to succeed too. The
    // other cuts fall inside start lines, headers, terminators and bodies.
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        FramingState state;
        ASSERT_TRUE(extract_frames(state, text.substr(0, cut)));
        ASSERT_TRUE(extract_frames(state, text.substr(cut)));
        ASSERT_EQ(state.ready.size(), 2u) << cut;
        EXPECT_EQ(state.ready[0], with_length("hello body"));
    }
}

TEST(StreamFraming, BytesAfterTheFrameWait) {
    FramingState state;
    ASSERT_TRUE(extract_frames(state, with_length("12345") + "INVITE sip:b"));
    EXPECT_EQ(state.ready.size(), 1u);
    EXPECT_EQ(state.buffer, "INVITE sip:b");
}

TEST(StreamFraming, PingsAndBlankLines) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::uint32_t pings;
        std::size_t messages;
        std::string left;
    };
    const auto m = with_length("");
    // CRLF CRLF is one ping, so twelve bytes make three. A single CRLF may be half a ping, so it
    // waits, and it is dropped once a message follows. In the last row the X shows that CRLF CR
    // was no ping: the CRLF goes and the bare CR stays in front of X.
    const Case cases[] = {
        {"one ping", {"\r\n\r\n"}, 1, 0, ""},
        {"three pings", {"\r\n\r\n\r\n\r\n\r\n\r\n"}, 3, 0, ""},
        {"ping before a message", {"\r\n\r\n" + m}, 1, 1, ""},
        {"lone CRLF before a message dropped", {"\r\n" + m}, 0, 1, ""},
        {"lone CRLF waits", {"\r\n"}, 0, 0, "\r\n"},
        {"split ping waits for its end", {"\r\n\r", "\n"}, 1, 0, ""},
        {"split ping in halves", {"\r\n", "\r\n"}, 1, 0, ""},
        {"CRLF CR then a message", {"\r\n\r", "X"}, 0, 0, "\rX"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FramingState state;
        for (const auto& chunk : c.chunks) ASSERT_TRUE(extract_frames(state, chunk));
        EXPECT_EQ(state.pending_pings, c.pings);
        EXPECT_EQ(state.ready.size(), c.messages);
        EXPECT_EQ(state.buffer, c.left);
    }
}

TEST(StreamFraming, LfLfHeadDeliveredWithCrLfTerminator) {
    FramingState state;
    // The head ends at LF LF. Only that terminator becomes CRLF CRLF; the LF after the start line
    // is kept. The three body bytes are counted after the terminator, so abc is taken and X is
    // left.
    ASSERT_TRUE(extract_frames(state, "OPTIONS sip:b SIP/2.0\nl: 3\n\nabcX"));
    ASSERT_EQ(state.ready.size(), 1u);
    EXPECT_EQ(state.ready[0], "OPTIONS sip:b SIP/2.0\nl: 3\r\n\r\nabc");
    EXPECT_EQ(state.buffer, "X");
}

TEST(StreamFraming, ContentLengthForms) {
    struct Case {
        const char* name;
        std::string headers;
        std::optional<std::size_t> body;  // nothing: MissingContentLength
    };
    // An unusable value is reported as a missing header, even the overflowing one, which does not
    // become BodyTooLarge. The first length header decides, whichever its spelling: x followed by
    // 3 fails, and l: 3 followed by 0 still takes three bytes.
    const Case cases[] = {
        {"compact l", "l: 3\r\n", 3},
        {"plus sign", "Content-Length: +3\r\n", 3},
        {"odd case and blanks", "content-LENGTH:   3 \t\r\n", 3},
        {"blank before colon not recognised", "Content-Length : 3\r\n", std::nullopt},
        {"negative", "Content-Length: -3\r\n", std::nullopt},
        {"trailing letter", "Content-Length: 3a\r\n", std::nullopt},
        {"empty", "Content-Length:\r\n", std::nullopt},
        {"inner blank", "Content-Length: 1 2\r\n", std::nullopt},
        {"overflow", "Content-Length: 99999999999999999999999\r\n", std::nullopt},
        {"only the first counts", "Content-Length: x\r\nContent-Length: 3\r\n", std::nullopt},
        {"first good, second ignored", "l: 3\r\nContent-Length: 0\r\n", 3},
        {"absent", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FramingState state;
        const auto result = extract_frames(state, msg(c.headers, "abc"));
        if (c.body) {
            ASSERT_TRUE(result.has_value());
            ASSERT_EQ(state.ready.size(), 1u);
            EXPECT_EQ(state.ready[0], msg(c.headers, std::string("abc").substr(0, *c.body)));
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().kind, FrameError::Kind::MissingContentLength);
            EXPECT_EQ(frame_error_text(result.error()), "missing Content-Length on stream transport");
        }
    }
}

TEST(StreamFraming, Limits) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<FrameError> error;
    };
    // The leading text takes 23 + 19 + 3 = 45 bytes, hence the 65530 - 45 filler bytes. The 4-byte
    // terminator and the 3-byte body then give 65537, one over the frame limit.
    const std::string head_65530 =
        "OPTIONS sip:b SIP/2.0\r\nContent-Length: 3\r\nX: " + std::string(65530 - 45, 'a');
    // The number in the error is the declared length for BodyTooLarge but the limit for
    // FrameTooLarge. The 32769 row carries no body, so the header alone must cause the refusal.
    // Without an end of head, 65536 bytes may still wait and one more fails.
    const Case cases[] = {
        {"body at the limit", msg("Content-Length: 32768\r\n", std::string(32768, 'b')), std::nullopt},
        {"body over the limit", msg("Content-Length: 32769\r\n", ""),
         FrameError{FrameError::Kind::BodyTooLarge, 32769, {}}},
        {"frame of 65537", head_65530 + "\r\n\r\nabc",
         FrameError{FrameError::Kind::FrameTooLarge, 65536, {}}},
        {"no head end in 65537 bytes", std::string(65537, 'a'), FrameError{FrameError::Kind::FrameTooLarge, 65536, {}}},
        {"no head end in 65536 bytes waits", std::string(65536, 'a'), std::nullopt},
        {"invalid UTF-8 head", msg("X: \xFF\r\nl: 0\r\n", ""), FrameError{FrameError::Kind::InvalidUtf8, 0, {}}},
        {"invalid UTF-8 body", msg("l: 2\r\n", "\xC3\x28"), FrameError{FrameError::Kind::InvalidUtf8, 0, {}}},
    };
    ASSERT_EQ(head_65530.size(), 65530u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FramingState state;
        const auto result = extract_frames(state, c.text);
        if (c.error) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), *c.error);
            EXPECT_TRUE(state.buffer.empty()) << "a failed frame must not wedge the connection";
        } else {
            EXPECT_TRUE(result.has_value());
        }
    }
    EXPECT_EQ(frame_error_text(FrameError{FrameError::Kind::BodyTooLarge, 32769, {}}),
              "Content-Length body exceeds limit (32769 bytes)");
    EXPECT_EQ(frame_error_text(FrameError{FrameError::Kind::FrameTooLarge, 65536, {}}),
              "message exceeds maximum frame size (65536 bytes)");
}

TEST(StreamFraming, BufferCapDropsTheChunk) {
    FramingState fresh;
    // One byte over 262144. The error carries that number and not 65536, so the cap on the whole
    // buffer has to be checked before the limit for one frame.
    const auto result = extract_frames(fresh, std::string(262145, 'a'));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), (FrameError{FrameError::Kind::FrameTooLarge, 262144, {}}));
}

TEST(StreamFraming, FailureKeepsReadyAndPings) {
    FramingState state;
    const auto good = with_length("ok");
    // One ping, a good message, one without a length, then another good one. The failure discards
    // the rest of the input, so the last message is lost and ready holds just the first.
    const auto result = extract_frames(state, "\r\n\r\n" + good + msg("", "") + good);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, FrameError::Kind::MissingContentLength);
    EXPECT_EQ(state.ready.size(), 1u);
    EXPECT_EQ(state.pending_pings, 1u);
    EXPECT_TRUE(state.buffer.empty());
    // The connection is discarded by the reader; a later chunk starts clean.
    ASSERT_TRUE(extract_frames(state, good));
    EXPECT_EQ(state.ready.size(), 2u);
}

}  // namespace
}  // namespace vyn::sip
