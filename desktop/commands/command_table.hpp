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

struct CommandRow {
    std::string_view name;
    Lane lane;
    unsigned states;
    const ArgumentType* args;
};

std::span<const CommandRow> command_table();

// Exact, case-sensitive match; no allocation.
std::optional<std::size_t> find_command(std::string_view name) noexcept;

}  // namespace vyn::desktop::commands
