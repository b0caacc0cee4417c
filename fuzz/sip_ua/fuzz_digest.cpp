// A 401 or 407 from the far end, one challenge header per input line, through the choice
// of the challenge we answer and the credentials built from it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/sip/message.hpp"
#include "core/sip/ua/digest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vyn::sip;
    if (size < 2) return 0;
    const bool proxy = data[0] & 1;
    const auto method = SipMethod::known(data[0] & 2 ? SipMethod::Kind::INVITE : SipMethod::Kind::REGISTER);
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    SipHeaders headers;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = std::min(text.find('\n', start), text.size());
        headers.push_back({proxy ? "Proxy-Authenticate" : "WWW-Authenticate",
                           std::string(text.substr(start, end - start))});
        start = end + 1;
    }
    const auto response = new_sip_response(proxy ? 407 : 401, "Challenge", headers, std::nullopt);
    const auto selected = select_auth_challenge(response);
    if (!selected) return 0;
    // Only a challenge we can answer is ever chosen.
    if (!challenge_algorithm_is_md5(selected->challenge)) __builtin_trap();
    if (selected->answer_header != (proxy ? "Proxy-Authorization" : "Authorization")) __builtin_trap();
    const auto credentials =
        build_digest_credentials("alice", "sip:127.0.0.1", method,
                                 md5_hex("alice:127.0.0.1:secret"), selected->challenge, "cnonce", 1);
    if (!credentials.starts_with("Digest username=\"alice\"")) __builtin_trap();
    return 0;
}
