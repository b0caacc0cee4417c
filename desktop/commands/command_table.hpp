#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/commands/invocation.hpp"

namespace vyn::desktop::commands {

// How the command runs, as the front end sees it.
enum class Mode { sync, sync_engine_lock, sync_blocks, async };

// Where its body runs. The main thread keeps the window responsive, so commands
// that may wait for the engine mutex or the automatic-update lock run one at a time,
// in arrival order, on the "softphone-commands" thread; asynchronous ones on the
// blocking pool.
enum class Lane { main, serial, async };

enum class ReplyKind { null, text, json_text, boolean, number, object, list, value };

// Managed states a command takes before its JSON arguments.
enum StateParams : unsigned { kNoState = 0, kEngineState = 1, kInboundState = 2 };

// Arguments read from a payload, held behind a type-erased pointer.
using BoxedArgs = std::shared_ptr<void>;
using ArgumentReader = std::expected<BoxedArgs, std::string> (*)(std::string_view command, const Payload& payload);

// A command's argument record: its reader, and its shape for the page's command types
// (argument_reader.hpp).
struct ArgumentType;

struct CommandRow {
    std::string_view name;
    Mode mode;
    Lane lane;
    unsigned states;
    const ArgumentType* args;
    ReplyKind reply;
    // The issue whose routine answers the command.
    std::string_view owner;
};

inline constexpr std::size_t kCommandCount = 101;

const std::array<CommandRow, kCommandCount>& command_table();

// Exact, case-sensitive match; no allocation.
std::optional<std::size_t> find_command(std::string_view name) noexcept;

}  // namespace vyn::desktop::commands
