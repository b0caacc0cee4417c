#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/host_state/host.hpp"
#include "desktop/host_state/engine_state.hpp"
#include "desktop/host_state/inbound_state.hpp"
#include "desktop/commands/argument_reader.hpp"
#include "desktop/commands/command_table.hpp"

namespace vyn::desktop::commands {

// What a body gets besides its arguments: the host's parts, and the states the
// command's row declares (null when it declares none).
struct CommandEnv {
    std::string_view name;
    std::shared_ptr<Host> host;
    std::shared_ptr<EngineState> state;
    std::shared_ptr<InboundState> inbound;
    std::string window;  // label of the calling window
};

template <class Args>
using CommandBody = std::function<Reply(const CommandEnv&, Args&)>;

// The bodies that answer the command names. A name without a body answers as an
// unknown command, so nothing answers before its routine exists. Production bodies come
// with the table's rows; `bind` is for the commands whose bodies live above this
// folder's floor, and for tests that stand in for a body.
class CommandWiring {
  public:
    using ErasedBody = std::function<Reply(const CommandEnv&, void* args)>;

    CommandWiring();

    // Binds the body of `name`; Args must be the table's argument record of the
    // command (a mismatch is a programming fault and throws).
    template <class Args>
    CommandWiring& bind(std::string_view name, CommandBody<Args> body) {
        const std::size_t row = row_of(name);
        if (command_table()[row].args != &argument_type<Args>) {
            throw std::logic_error("command " + std::string(name) + " takes other arguments");
        }
        bodies_[row] = [body = std::move(body)](const CommandEnv& env, void* args) {
            return body(env, *static_cast<Args*>(args));
        };
        at_once_[row] = nullptr;  // an answer at once belongs to the row's own body
        return *this;
    }

    // Binds a body that does not read its arguments (recording stand-ins in tests).
    CommandWiring& bind_any(std::string_view name, ErasedBody body) {
        bodies_[row_of(name)] = std::move(body);
        at_once_[row_of(name)] = nullptr;
        return *this;
    }

    const ErasedBody* body(std::size_t row) const { return bodies_[row] ? &bodies_[row] : nullptr; }
    RowAtOnce at_once(std::size_t row) const { return at_once_[row]; }

    // The names without a body, in table order.
    std::vector<std::string_view> unbound_names() const;

  private:
    friend CommandWiring production_wiring();  // production_wiring.hpp
    static std::size_t row_of(std::string_view name);
    // By row of the command table.
    std::vector<ErasedBody> bodies_;
    std::vector<RowAtOnce> at_once_;
};

}  // namespace vyn::desktop::commands
