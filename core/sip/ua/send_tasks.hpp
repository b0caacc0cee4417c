#pragma once

#include <asio/any_io_executor.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/runtime/task.hpp"
#include "core/sip/ua/client.hpp"

namespace vyn::sip {

// A detached task that sends the text (answers go to the handle's reply address) and
// forgets the outcome.
void spawn_send_task(const asio::any_io_executor& executor, SharedTransport transport,
                     std::string text);

// Sends `first`, then, whatever became of it, `second` when given.
runtime::TaskHandle spawn_dialog_send_task(const asio::any_io_executor& executor,
                                           SharedTransport transport, std::string first,
                                           std::optional<std::string> second);

// After `delay`, prunes the sent-INVITE list; the task holds the list, not the client.
void schedule_sent_invite_prune(SipClient& client, std::chrono::seconds delay);

}  // namespace vyn::sip
