#pragma once

#include <array>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/app/app_handle.hpp"
#include "desktop/app/engine_state.hpp"
#include "desktop/app/inbound_state.hpp"
#include "desktop/commands/argument_reader.hpp"
#include "desktop/commands/command_table.hpp"

namespace vyn::desktop::commands {

// What a body gets besides its arguments: the application handle and the managed
// states the command declares (null when it declares none).
struct CommandEnv {
    std::string_view name;
    std::shared_ptr<AppHandle> app;
    std::shared_ptr<EngineState> state;
    std::shared_ptr<InboundState> inbound;
    std::string window;  // label of the calling window
};

template <class Args>
using CommandBody = std::function<Reply(const CommandEnv&, Args&)>;

// The bodies that answer the command names. A name without a body answers as an
// unknown command, so nothing answers before its routine exists.
class CommandWiring {
  public:
    using ErasedBody = std::function<Reply(const CommandEnv&, void* args)>;

    // Binds the body of `name`; Args must be the table's argument record of the
    // command (a mismatch is a programming fault and throws).
    template <class Args>
    CommandWiring& bind(std::string_view name, CommandBody<Args> body) {
        const std::size_t row = row_of(name);
        if (command_table()[row].read_args != &read_boxed_arguments<Args>) {
            throw std::logic_error("command " + std::string(name) + " takes other arguments");
        }
        bodies_[row] = [body = std::move(body)](const CommandEnv& env, void* args) {
            return body(env, *static_cast<Args*>(args));
        };
        return *this;
    }

    // Binds a body that does not read its arguments (recording stand-ins in tests).
    CommandWiring& bind_any(std::string_view name, ErasedBody body) {
        bodies_[row_of(name)] = std::move(body);
        return *this;
    }

    const ErasedBody* body(std::size_t row) const { return bodies_[row] ? &bodies_[row] : nullptr; }

    // The names without a body, in table order.
    std::vector<std::string_view> unbound_names() const;

  private:
    static std::size_t row_of(std::string_view name);
    std::array<ErasedBody, kCommandCount> bodies_;
};

}  // namespace vyn::desktop::commands
