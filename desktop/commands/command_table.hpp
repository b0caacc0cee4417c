#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "desktop/commands/invocation.hpp"

namespace vyn::desktop::commands {

// Where its body runs. The main thread keeps the window responsive, so commands
// that may wait for the engine mutex or the automatic-update lock run one at a time,
// in arrival order, on the "softphone-commands" thread; asynchronous ones on the
// blocking pool.
enum class Lane { main, serial, async };

// Managed states a command takes before its JSON arguments.
enum StateParams : unsigned { kNoState = 0, kEngineState = 1, kInboundState = 2 };

// Arguments read from a payload, held behind a type-erased pointer.
using BoxedArgs = std::shared_ptr<void>;
using ArgumentReader = std::expected<BoxedArgs, std::string> (*)(std::string_view command, const Payload& payload);

// A command's argument record: its reader, and its shape for the page's command types
// (argument_reader.hpp).
struct ArgumentType;

// What a body gets besides its arguments (command_wiring.hpp).
struct CommandEnv;

// A body, over the arguments the row's reader read.
using RowBody = Reply (*)(const CommandEnv& env, void* args);
// A serial command's answer on the receiving thread, when it needs no wait: none when
// it would have to wait (a lock another thread holds) or has work to do that may block,
// and then the command runs on its lane as usual.
using RowAtOnce = std::optional<Reply> (*)(const CommandEnv& env, void* args);

// One command, whole: made by `command<&body>(...)` (command_row.hpp), which takes the
// argument type from the body. A command whose body lives above this folder's floor has
// no body here; the desktop integration binds it at start-up (CommandWiring::bind).
struct CommandRow {
    std::string_view name;
    Lane lane;
    unsigned states;
    const ArgumentType* args;
    RowBody body;
    RowAtOnce at_once;
};

std::span<const CommandRow> command_table();

// Exact, case-sensitive match; no allocation.
std::optional<std::size_t> find_command(std::string_view name) noexcept;

}  // namespace vyn::desktop::commands
