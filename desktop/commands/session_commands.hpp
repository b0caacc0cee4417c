#pragma once

#include "desktop/commands/command_args.hpp"
#include "desktop/commands/command_wiring.hpp"

namespace vyn::desktop::commands {

// The protected session document and the HTTP fallback path of the front end's
// service requests; the bodies are the store's and the bridge's own.
Reply secure_session_available(const CommandEnv& env, NoArgs& args);
Reply session_store_read(const CommandEnv& env, NoArgs& args);
Reply session_store_write(const CommandEnv& env, SessionWriteArgs& args);
// Forgets `configured_account` of the Host's EngineState.
Reply session_store_clear(const CommandEnv& env, NoArgs& args);
Reply softphone_http(const CommandEnv& env, HttpArgs& args);

}  // namespace vyn::desktop::commands
