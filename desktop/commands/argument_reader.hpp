/*
 * Turns a command's payload into its typed `Args` struct by walking the field table declared for
 * that type. `read_boxed_arguments` wraps the result in `BoxedArgs`, so the function signature is
 * the same whatever `Args` is, and `argument_type` pairs that reader with the matching shape
 * function. Failures travel as text and come out as the unexpected value.
 */
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json/reader.hpp"
#include "core/json/record.hpp"
#include "desktop/commands/argument_shape.hpp"
#include "desktop/commands/command_args.hpp"
#include "desktop/commands/command_table.hpp"
#include "desktop/commands/invocation.hpp"

namespace vyn::desktop::commands {

std::string bytes_payload_text(std::string_view command, std::string_view key);
std::string missing_key_text(std::string_view command, std::string_view key);
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reader_text);

// Reads the command's JSON arguments in declaration order; the first failure is the
// command's answer and nothing after it is read.
template <class Args>
std::expected<Args, std::string> read_arguments(std::string_view command, const Payload& payload) {
    Args args{};
    // A type without a declared table skips this block, so its payload is not looked at and even
    // bytes are accepted.
    if constexpr (json::Record<Args>) {
        const auto& table = json::table_of<Args>();
        const nlohmann::json* object = std::get_if<nlohmann::json>(&payload);
        std::optional<std::string> failure;
        auto read_field = [&](const auto& field) {
            // The walk over the fields is not stopped, so later fields are skipped here and the
            // first failure is kept.
            if (failure) return;
            using Member = typename std::remove_cvref_t<decltype(field)>::member_type;
            if (!object) {
                failure = bytes_payload_text(command, field.key);
                return;
            }
            const nlohmann::json* value = nullptr;
            // A JSON value that is not an object has no keys, so its fields count as absent.
            if (object->is_object()) {
                auto found = object->find(field.key);
                if (found != object->end()) value = &*found;
            }
            if (!value) {
                // An optional member may be absent even when its field is marked required; it then
                // gets the field's default.
                if (field.presence == json::Presence::required && !json::is_optional_v<Member>) {
                    failure = missing_key_text(command, field.key);
                } else {
                    args.*(field.member) = field.default_value;
                }
                return;
            }
            // A key that is present with null is not absent: it goes through the reader instead of
            // taking the default.
            auto read = json::from_value<Member>(*value);
            if (!read) {
                failure = invalid_args_text(command, field.key, read.error().message());
                return;
            }
            args.*(field.member) = std::move(*read);
        };
        table.fields.each([&](const auto& field) { read_field(field); });
        if (failure) return std::unexpected(std::move(*failure));
    }
    return args;
}

// The table's reader for a command whose arguments are Args.
template <class Args>
std::expected<BoxedArgs, std::string> read_boxed_arguments(std::string_view command, const Payload& payload) {
    auto args = read_arguments<Args>(command, payload);
    if (!args) return std::unexpected(std::move(args.error()));
    return BoxedArgs(std::make_shared<Args>(std::move(*args)));
}

struct ArgumentType {
    ArgumentReader read;
    Shape (*shape)();
};

// The one ArgumentType of Args: rows and bindings compare these addresses.
template <class Args>
inline constexpr ArgumentType argument_type{&read_boxed_arguments<Args>, &shape_of<Args>};

}  // namespace vyn::desktop::commands
