#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/host_state/app_handle.hpp"
#include "desktop/host_state/engine_state.hpp"
#include "desktop/host_state/inbound_state.hpp"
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

// A serial command's answer on the receiving thread, when it needs no wait: none when
// it would have to wait (a lock another thread holds) or has work to do that may block,
// and then the command runs on its lane as usual.
template <class Args>
using AtOnceBody = std::function<std::optional<Reply>(const CommandEnv&, Args&)>;

// The bodies that answer the command names. A name without a body answers as an
// unknown command, so nothing answers before its routine exists.
class CommandWiring {
  public:
    using ErasedBody = std::function<Reply(const CommandEnv&, void* args)>;
    using ErasedAtOnce = std::function<std::optional<Reply>(const CommandEnv&, void* args)>;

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
        at_once_[row] = nullptr;  // an answer at once belongs to the body it was bound beside
        return *this;
    }

    // Binds the answer at once of a serial command `name`, beside its body (after it:
    // binding the body again drops it).
    template <class Args>
    CommandWiring& bind_at_once(std::string_view name, AtOnceBody<Args> body) {
        const std::size_t row = row_of(name);
        if (command_table()[row].args != &argument_type<Args> || command_table()[row].lane != Lane::serial) {
            throw std::logic_error("command " + std::string(name) + " cannot answer at once");
        }
        at_once_[row] = [body = std::move(body)](const CommandEnv& env, void* args) {
            return body(env, *static_cast<Args*>(args));
        };
        return *this;
    }

    // Binds a body that does not read its arguments (recording stand-ins in tests).
    CommandWiring& bind_any(std::string_view name, ErasedBody body) {
        bodies_[row_of(name)] = std::move(body);
        at_once_[row_of(name)] = nullptr;
        return *this;
    }

    const ErasedBody* body(std::size_t row) const { return bodies_[row] ? &bodies_[row] : nullptr; }
    const ErasedAtOnce* at_once(std::size_t row) const { return at_once_[row] ? &at_once_[row] : nullptr; }

    // The names without a body, in table order.
    std::vector<std::string_view> unbound_names() const;

  private:
    static std::size_t row_of(std::string_view name);
    // By row of the command table.
    std::vector<ErasedBody> bodies_;
    std::vector<ErasedAtOnce> at_once_;
};

}  // namespace vyn::desktop::commands
