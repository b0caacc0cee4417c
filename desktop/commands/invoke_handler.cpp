#include "desktop/commands/invoke_handler.hpp"

#include <utility>

#include <asio/post.hpp>

#include <fmt/format.h>

#include "desktop/commands/command_host.hpp"
#include "desktop/commands/task_texts.hpp"

namespace vyn::desktop::commands {
namespace {

struct PreparedCall {
    CommandEnv env;
    BoxedArgs args;
};

// States first, then the JSON arguments, in declaration order; the first failure is
// the answer.
std::expected<PreparedCall, std::string> prepare(const CommandRow& row, const Invocation& invocation) {
    PreparedCall call{CommandEnv{row.name, invocation.host, nullptr, nullptr, invocation.window}, nullptr};
    if (row.states & kEngineState) {
        call.env.state = invocation.host->engine;
        if (!call.env.state) return std::unexpected(state_not_managed_text(row.name, "state"));
    }
    if (row.states & kInboundState) {
        call.env.inbound = invocation.host->inbound;
        if (!call.env.inbound) return std::unexpected(state_not_managed_text(row.name, "inbound"));
    }
    auto args = row.args->read(row.name, invocation.payload);
    if (!args) return std::unexpected(std::move(args.error()));
    call.args = std::move(*args);
    return call;
}

std::function<Reply()> bound_body(const CommandWiring::ErasedBody& body, PreparedCall call) {
    return [&body, call = std::move(call)] { return body(call.env, call.args.get()); };
}

}  // namespace

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

std::string state_not_managed_text(std::string_view command, std::string_view key) {
    return fmt::format(
        "state not managed for field `{}` on command `{}`. Register the state with the shell's state store "
        "before the shell accepts invocations.",
        key, command);
}

bool invoke_handler(Invocation invocation) {
    const auto row_index = find_command(invocation.name);
    CommandHost& host = required(invocation.host->commands, "CommandHost");
    const CommandWiring::ErasedBody* body = row_index ? host.wiring().body(*row_index) : nullptr;
    if (!body) {
        invocation.responder.answer(std::unexpected(command_not_found_text(invocation.name)));
        return false;
    }
    const CommandRow& row = command_table()[*row_index];

    if (row.lane == Lane::async) {
        // The stage reads the arguments on a command-runtime worker, then hands the
        // body to the blocking pool; a stage or body that never runs answers as
        // cancelled.
        CommandJob job(next_task_number(), invocation.responder, nullptr);
        asio::post(host.stages().executor(),
                   [&host, &row, body, job = std::move(job), invocation = std::move(invocation)]() mutable {
                       auto prepared = prepare(row, invocation);
                       if (!prepared) {
                           job.answer_now(std::unexpected(std::move(prepared.error())));
                           return;
                       }
                       job.set_body(bound_body(*body, std::move(*prepared)));
                       host.pool().submit([job = std::move(job)]() mutable { job.run(); });
                   });
        return true;
    }

    auto prepared = prepare(row, invocation);
    if (!prepared) {
        invocation.responder.answer(std::unexpected(std::move(prepared.error())));
        return true;
    }
    if (row.lane == Lane::serial) {
        // A read that needs no wait answers here, without the hand-over to the command
        // thread, but only while that thread has nothing queued or running: the replies
        // keep the order of the commands.
        if (const RowAtOnce at_once = host.wiring().at_once(*row_index); at_once && host.serial().idle()) {
            if (auto reply = at_once(prepared->env, prepared->args.get())) {
                CommandJob(next_task_number(), invocation.responder, nullptr).answer_now(std::move(*reply));
                return true;
            }
        }
        host.serial().push(CommandJob(next_task_number(), invocation.responder, bound_body(*body, std::move(*prepared))));
        return true;
    }
    CommandJob(next_task_number(), invocation.responder, bound_body(*body, std::move(*prepared))).run();
    return true;
}

}  // namespace vyn::desktop::commands
