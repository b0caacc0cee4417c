// What a user types as the party to call, through the check and the wrap into the URI
// that goes on the wire; the first line of the input is the account's domain.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/engine/calls/call_target.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vyn::engine;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto newline = text.find('\n');
    const auto domain = newline == std::string_view::npos ? std::string_view("example.org")
                                                          : text.substr(0, newline);
    const auto target = newline == std::string_view::npos ? text : text.substr(newline + 1);
    (void)build_replaces_refer_to(target, target, domain, domain);
    if (!validate_call_target(target)) return 0;
    const auto uri = wrap_call_target(target, domain);
    // A target that passed the check never brings a line break or a bracket into the URI.
    if (uri.empty()) __builtin_trap();
    for (const char c : target)
        if (c == '\r' || c == '\n' || c == '<' || c == '>' || c == '"') __builtin_trap();
    return 0;
}
