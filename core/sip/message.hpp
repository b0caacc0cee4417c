#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vyn::sip {

// Request methods. The ten known ones are matched exactly; any other token travels
// as `Other` with its text unchanged.
struct SipMethod {
    enum class Kind : std::uint8_t { INVITE, ACK, BYE, CANCEL, REGISTER, OPTIONS, REFER, NOTIFY, INFO, UPDATE, Other };

    Kind kind = Kind::Other;
    std::string other;  // the token as written, only for Kind::Other

    static SipMethod from_token(std::string_view token);
    static SipMethod known(Kind kind) { return SipMethod{kind, {}}; }

    bool operator==(const SipMethod&) const = default;
};

// The display text: the upper-case name of a known method, the carried text of Other.
std::string_view sip_method_name(const SipMethod& method);

struct SipHeader {
    std::string name;
    std::string value;

    bool operator==(const SipHeader&) const = default;
};

using SipHeaders = std::vector<SipHeader>;

struct SipRequestLine {
    SipMethod method;
    std::string uri;
    std::string version;

    bool operator==(const SipRequestLine&) const = default;
};

struct SipStatusLine {
    std::string version;
    std::uint16_t status = 0;
    std::string reason;

    bool operator==(const SipStatusLine&) const = default;
};

using SipStartLine = std::variant<SipRequestLine, SipStatusLine>;

struct SipMessage {
    SipStartLine start_line;
    SipHeaders headers;
    std::optional<std::string> body;

    bool is_request() const { return std::holds_alternative<SipRequestLine>(start_line); }
    const SipRequestLine* request() const { return std::get_if<SipRequestLine>(&start_line); }
    const SipStatusLine* response() const { return std::get_if<SipStatusLine>(&start_line); }

    bool operator==(const SipMessage&) const = default;
};

inline constexpr std::string_view kSipVersion = "SIP/2.0";

SipMessage new_sip_request(SipMethod method, std::string uri, SipHeaders headers, std::optional<std::string> body);
SipMessage new_sip_response(std::uint16_t status, std::string_view reason, SipHeaders headers,
                            std::optional<std::string> body);

// A message owns all its text, so a copy is already deep; the named form keeps call
// sites explicit about taking one.
inline SipMessage clone_sip_message(const SipMessage& message) { return message; }

// The value of the first header with this name, or nothing.
std::optional<std::string_view> find_header(const SipHeaders& headers, std::string_view name);

}  // namespace vyn::sip
