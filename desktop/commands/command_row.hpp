#pragma once

// The makers of the command table's rows: the argument type comes from the body's own
// signature, `Reply body(const CommandEnv&, Args&)`, so a row cannot read other
// arguments than its body takes.

#include <optional>
#include <string_view>

#include "desktop/commands/argument_reader.hpp"
#include "desktop/commands/command_table.hpp"

namespace vyn::desktop::commands {

namespace detail {

template <class Body>
struct BodyArgs;
template <class Args>
struct BodyArgs<Reply (*)(const CommandEnv&, Args&)> {
    using type = Args;
};
template <class Args>
struct BodyArgs<std::optional<Reply> (*)(const CommandEnv&, Args&)> {
    using type = Args;
};

template <auto Body>
using ArgsOf = typename BodyArgs<decltype(Body)>::type;

template <auto Body>
Reply erased_body(const CommandEnv& env, void* args) {
    return Body(env, *static_cast<ArgsOf<Body>*>(args));
}

template <auto AtOnce>
std::optional<Reply> erased_at_once(const CommandEnv& env, void* args) {
    return AtOnce(env, *static_cast<ArgsOf<AtOnce>*>(args));
}

}  // namespace detail

// A command answered by `Body` on its lane, taking the managed `states` first.
template <auto Body>
constexpr CommandRow command(std::string_view name, Lane lane, unsigned states = kNoState) {
    return {name, lane, states, &argument_type<detail::ArgsOf<Body>>, &detail::erased_body<Body>, nullptr};
}

// A serial command that also answers at once, on the receiving thread, when `AtOnce`
// can without waiting.
template <auto Body, auto AtOnce>
    requires std::same_as<detail::ArgsOf<Body>, detail::ArgsOf<AtOnce>>
constexpr CommandRow command(std::string_view name, unsigned states = kNoState) {
    return {name,
            Lane::serial,
            states,
            &argument_type<detail::ArgsOf<Body>>,
            &detail::erased_body<Body>,
            &detail::erased_at_once<AtOnce>};
}

// A command whose body lives above this folder's floor: the desktop integration binds
// it (`CommandWiring::bind<Args>`), and until then the name answers as unknown.
template <class Args>
constexpr CommandRow bound_above(std::string_view name, Lane lane, unsigned states = kNoState) {
    return {name, lane, states, &argument_type<Args>, nullptr, nullptr};
}

}  // namespace vyn::desktop::commands
