/*
 * Forwards the session-document commands to the system session store and turns each result into a
 * command reply, with a failure passed on as the store's own error text; HTTP requests go straight
 * to the bridge.
 */
#include "desktop/commands/session_commands.hpp"

#include "desktop/store/session_store.hpp"

namespace vyn::desktop::commands {
namespace {

// Plain nlohmann::json keeps object keys sorted, so the ordered copy comes out in key order, not
// in the order of the stored text.
Reply ordered(std::expected<nlohmann::json, std::string> result) {
    if (!result) return std::unexpected(std::move(result.error()));
    return nlohmann::ordered_json(*result);
}

}  // namespace

Reply secure_session_available(const CommandEnv&, NoArgs&) {
    return nlohmann::ordered_json(store::secure_session_available());
}

Reply session_store_read(const CommandEnv&, NoArgs&) { return ordered(store::system_session_store().read()); }

Reply session_store_write(const CommandEnv&, SessionWriteArgs& args) {
    return ordered(store::system_session_store().write(args.json));
}

Reply session_store_clear(const CommandEnv& env, NoArgs&) {
    // Registered before the shell accepts invocations; its absence is a start-up fault.
    return ordered(store::system_session_store().clear(required(env.host->engine, "EngineState")));
}

Reply softphone_http(const CommandEnv&, HttpArgs& args) { return http::softphone_http(args.request); }

}  // namespace vyn::desktop::commands
