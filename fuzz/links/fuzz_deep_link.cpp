// Links handed to the app from outside: a launch's command line, the in-process
// deep-link event's payload, and the meeting and tel:/sip: readers behind them.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/integration/deep_links.hpp"
#include "desktop/integration/link_intake.hpp"
#include "desktop/integration/link_parsing.hpp"
#include "desktop/integration/link_state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vyn::desktop::integration;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (auto meeting = parse_meeting_link(text); meeting && !is_meeting_token(meeting->token)) std::abort();
    if (auto dial = parse_dial_link(text); dial && dial->empty()) std::abort();
    (void)command_line_link({"vyn-softphone", text});

    LinkState links;
    const LinkIntake intake{links, [](std::string_view, std::string_view) {}, [] { return std::expected<void, std::string>{}; },
                            [](std::string_view, std::string) {}};
    handle_open_urls(intake, text);
    route_incoming_links(intake, {text});
    return 0;
}
