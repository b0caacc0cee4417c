/*
 * Builds the error texts for command arguments that arrive as bytes, are missing or cannot be
 * read.
 */
#include "desktop/commands/argument_reader.hpp"

namespace vyn::desktop::commands {

std::string bytes_payload_text(std::string_view command, std::string_view key) {
    return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}

std::string missing_key_text(std::string_view command, std::string_view key) {
    return fmt::format("command {} missing required key {}", command, key);
}

// The text names the key before the command, the reverse of the parameter order.
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reader_text) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reader_text);
}

}  // namespace vyn::desktop::commands
