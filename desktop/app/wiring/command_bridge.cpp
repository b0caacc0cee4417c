/*
 * Adapts the shell's command calls to the command dispatcher. The argument text becomes a JSON
 * value or raw bytes, and the shell's reply callback is wrapped so that the dispatcher's answer
 * goes back through it. The returned handler shares ownership of the Host.
 */
#include "desktop/app/wiring/command_bridge.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "desktop/commands/invoke_handler.hpp"
#include "desktop/platform/shell/reply_json.hpp"

namespace vyn::desktop {

platform::InvokeHandler command_dispatcher(std::shared_ptr<Host> host) {
    return [host = std::move(host)](const platform::Invocation& call, platform::ReplySender reply) {
        commands::Payload payload;
        // The last argument turns exceptions off, so malformed text yields a discarded value to
        // test for.
        auto args = nlohmann::json::parse(call.args_json, nullptr, false);
        if (args.is_discarded()) {
            // Not JSON: the dispatcher reads no named argument from raw bytes.
            payload = std::vector<std::uint8_t>(call.args_json.begin(), call.args_json.end());
        } else {
            payload = std::move(args);
        }
        // The reply callback moves into the responder, which therefore carries the only way to
        // answer this call.
        commands::Responder responder([reply = std::move(reply)](commands::Reply answer) {
            if (!answer) {
                reply(std::unexpected(std::move(answer.error())));
                return;
            }
            reply(platform::reply_json_text(*answer));
        });
        // The dispatcher answers every call itself, an unknown name included.
        (void)commands::invoke_handler(
            commands::Invocation{call.name, std::move(payload), std::move(responder), host, call.label});
    };
}

}  // namespace vyn::desktop
