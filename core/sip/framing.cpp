#include "core/sip/framing.hpp"

#include <limits>
#include <optional>

#include "core/runtime/ascii_text.hpp"
#include "core/runtime/unicode_space.hpp"
#include "core/sip/message.hpp"
#include "core/sip/text.hpp"

namespace vyn::sip {
namespace {

constexpr std::string_view kPing = "\r\n\r\n";

std::optional<std::size_t> parse_length(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::size_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::size_t>(c - '0');
        if (value > (std::numeric_limits<std::size_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::expected<void, FrameError> extract_into(FramingState& state, std::string_view bytes) {
    const std::size_t buffer_limit = state.max_frame > std::numeric_limits<std::size_t>::max() / 4
                                         ? std::numeric_limits<std::size_t>::max()
                                         : state.max_frame * 4;
    if (state.buffer.size() + bytes.size() > buffer_limit) {
        return std::unexpected(FrameError{FrameError::Kind::FrameTooLarge, buffer_limit, {}});
    }
    state.buffer.append(bytes);

    auto& buffer = state.buffer;
    while (true) {
        const std::string_view view = buffer;
        if (view.starts_with(kPing)) {
            if (state.pending_pings != std::numeric_limits<std::uint32_t>::max()) ++state.pending_pings;
            buffer.erase(0, kPing.size());
            continue;
        }
        if (view.starts_with("\r\n")) {
            // "\r\n" or "\r\n\r" may still become a ping once the rest arrives.
            if (kPing.starts_with(view)) return {};
            buffer.erase(0, 2);
            continue;
        }
        if (view.empty()) return {};

        std::string_view head;
        std::size_t head_end = 0;
        if (const auto pos = view.find(kPing); pos != std::string_view::npos) {
            head = view.substr(0, pos);
            head_end = pos + 4;
        } else if (const auto lf = view.find("\n\n"); lf != std::string_view::npos) {
            head = view.substr(0, lf);
            head_end = lf + 2;
        } else {
            if (view.size() > state.max_frame) {
                return std::unexpected(FrameError{FrameError::Kind::FrameTooLarge, state.max_frame, {}});
            }
            return {};
        }

        if (!is_valid_utf8(head)) return std::unexpected(FrameError{FrameError::Kind::InvalidUtf8, 0, {}});

        std::size_t body_length = 0;
        const auto content_length = find_content_length(head);
        if (!content_length.value) {
            if (state.require_content_length) {
                return std::unexpected(FrameError{FrameError::Kind::MissingContentLength, 0, {}});
            }
        } else {
            body_length = *content_length.value;
        }
        if (body_length > state.max_body) {
            return std::unexpected(FrameError{FrameError::Kind::BodyTooLarge, body_length, {}});
        }
        const std::size_t frame_length = body_length > std::numeric_limits<std::size_t>::max() - head_end
                                             ? std::numeric_limits<std::size_t>::max()
                                             : head_end + body_length;
        if (frame_length > state.max_frame) {
            return std::unexpected(FrameError{FrameError::Kind::FrameTooLarge, state.max_frame, {}});
        }
        if (view.size() < frame_length) return {};

        const auto body = view.substr(head_end, body_length);
        if (body_length > 0 && !is_valid_utf8(body)) {
            return std::unexpected(FrameError{FrameError::Kind::InvalidUtf8, 0, {}});
        }
        std::string message;
        message.reserve(head.size() + 4 + body.size());
        message.append(head).append(kPing).append(body);
        state.ready.push_back(std::move(message));
        buffer.erase(0, frame_length);
    }
}

}  // namespace

ContentLengthLookup find_content_length(std::string_view head) {
    while (true) {
        const auto lf = head.find('\n');
        auto line = head.substr(0, lf);
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            const auto name = line.substr(0, colon);
            if (runtime::ascii_iequals(name, "Content-Length") || runtime::ascii_iequals(name, "l")) {
                return ContentLengthLookup{true, parse_length(runtime::trim_unicode_space(line.substr(colon + 1)))};
            }
        }
        if (lf == std::string_view::npos) return {};
        head.remove_prefix(lf + 1);
    }
}

std::expected<void, FrameError> extract_frames(FramingState& state, std::string_view bytes) {
    auto result = extract_into(state, bytes);
    if (!result) state.buffer.clear();
    return result;
}

}  // namespace vyn::sip
