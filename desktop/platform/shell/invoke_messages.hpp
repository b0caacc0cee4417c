#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/platform/shell/window_shell.hpp"

namespace vyn::desktop::platform {

// One command named by a page's message: its name and its arguments as JSON.
struct InvokeCall {
    std::string name;
    std::string args_json;  // "{}" when the page gave none
};

// What a page posted: one command, or several to be run in order and answered together
// (`{"batch": [...]}`). A command that cannot be read holds the error its reply carries.
struct InvokeMessage {
    bool batch = false;
    std::vector<std::expected<InvokeCall, std::string>> calls;
};

InvokeMessage parse_invoke_message(std::string_view json);

// The JSON a page's promise receives for one reply: {"ok":true,"value":…} or
// {"ok":false,"error":…}. A value that is not JSON travels as a JSON string.
std::string reply_envelope(const InvokeReply& reply);

// A batch's JSON list of envelopes whose answers stay true until the page is told
// otherwise: {"settled":true,"batch":[…]}.
std::string settled_batch_reply(std::string_view batch_json);

// A single read's reply {"settled":true,"reply":envelope,"holdMs":…,"countdowns":{…}}:
// its answer `value_json` stays true for `hold` (null: until the page is told otherwise),
// while each whole-second field in `countdowns` counts down to 0 over its time in ms.
std::string settled_read_reply(std::string_view value_json, std::optional<std::chrono::milliseconds> hold,
                               const std::vector<std::pair<std::string, std::chrono::milliseconds>>& countdowns);

// Gathers the replies of a batch, which may arrive on any thread and in any order, and
// hands the JSON list of their envelopes, in the batch's order, to `done` once, on the
// thread of the last reply.
class BatchReply : public std::enable_shared_from_this<BatchReply> {
    struct Made {};  // only make() builds one, so sender() always has an owner to share

  public:
    static std::shared_ptr<BatchReply> make(std::size_t size, std::function<void(std::string)> done);
    BatchReply(Made, std::size_t size, std::function<void(std::string)> done);

    // The sender of the reply at `index`; the first reply sent there counts.
    ReplySender sender(std::size_t index);

  private:
    void fill(std::size_t index, const InvokeReply& reply);

    std::mutex mutex_;
    std::vector<std::string> envelopes_;  // empty until its reply arrives
    std::size_t missing_;
    std::function<void(std::string)> done_;
};

}  // namespace vyn::desktop::platform
