#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/host_state/host.hpp"

namespace vyn::desktop::commands {

// What a command answers: a JSON value, or the error text the page's call fails with.
using Reply = std::expected<nlohmann::ordered_json, std::string>;

// The page's arguments: normally a JSON object of named arguments; the shell also
// admits raw bytes, from which no named argument can be read.
using Payload = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

// Answers one page call exactly once, from any thread. Copies share the call; the
// first answer wins and later ones are ignored. When the last copy goes away
// unanswered, the call is answered with the failed-task text of its task.
class Responder {
  public:
    using Sink = std::function<void(Reply)>;

    explicit Responder(Sink sink);

    void answer(Reply reply) const;
    bool answered() const;

    // The number of the task that answers; one is drawn when none was set.
    void set_task_number(std::uint64_t number) const;
    std::uint64_t task_number() const;

  private:
    struct Call;
    std::shared_ptr<Call> call_;
};

// One page call as the shell hands it to invoke_handler.
struct Invocation {
    std::string name;
    Payload payload;
    Responder responder;
    std::shared_ptr<Host> host;
    std::string window;  // label of the calling window
};

}  // namespace vyn::desktop::commands
