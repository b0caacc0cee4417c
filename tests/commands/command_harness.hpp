#pragma once

// Drives the command layer the way the shell does, without GTK: a Host with the
// states, a command host with the given wiring, and
// invocations whose replies are collected.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/engine/softphone_engine.hpp"
#include "desktop/host_state/host.hpp"
#include "desktop/host_state/engine_state.hpp"
#include "desktop/host_state/inbound_state.hpp"
#include "desktop/update/update_state.hpp"
#include "desktop/audio/fake/fake_call_audio_backend.hpp"
#include "desktop/commands/command_host.hpp"
#include "desktop/commands/invoke_handler.hpp"
#include "desktop/integration/meeting_origins.hpp"

namespace vyn::desktop::commands::test {

// One page call's reply, once it came.
class ReplySlot {
  public:
    void set(Reply reply) {
        std::lock_guard lock(mutex_);
        replies_.push_back(std::move(reply));
        changed_.notify_all();
    }
    // The first reply; fails the test after `timeout`.
    Reply wait(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, timeout, [&] { return !replies_.empty(); })) {
            ADD_FAILURE() << "no reply";
            return std::unexpected(std::string("no reply"));
        }
        return replies_.front();
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return replies_.size();
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Reply> replies_;
};

struct StateSet {
    bool engine = true;
    bool inbound = true;
    bool update = true;
};

struct CommandHarness {
    // `audio`: the call-audio backend of the engine state; none gives it the recording
    // fake, kept in `backend`.
    explicit CommandHarness(CommandWiring wiring, StateSet states = {},
                            std::shared_ptr<audio::CallAudioBackend> audio = nullptr)
        : app(std::make_shared<Host>("0.2.57")) {
        app->meetings = std::make_shared<integration::MeetingState>();
        if (!audio) {
            backend = std::make_shared<audio::FakeCallAudioBackend>();
            audio = backend;
        }
        if (states.engine) {
            state = std::make_shared<EngineState>(std::move(audio), std::make_unique<engine::SoftphoneEngine>(2));
            app->engine = state;
        }
        if (states.inbound) {
            inbound = std::make_shared<InboundState>();
            app->inbound = inbound;
        }
        if (states.update) {
            update = std::make_shared<update::UpdateState>();
            app->update = update;
        }
        host = std::make_shared<CommandHost>(std::move(wiring));
        app->commands = host;
    }
    ~CommandHarness() { host->shutdown(); }

    struct Sent {
        bool known = false;
        std::shared_ptr<ReplySlot> slot;
        Reply wait(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const { return slot->wait(timeout); }
    };

    Sent send(std::string name, Payload payload = nlohmann::json::object()) {
        auto slot = std::make_shared<ReplySlot>();
        Responder responder([slot](Reply reply) { slot->set(std::move(reply)); });
        bool known = invoke_handler(Invocation{std::move(name), std::move(payload), responder, app, "main"});
        return Sent{known, slot};
    }

    Reply call(std::string name, Payload payload = nlohmann::json::object(),
               std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        return send(std::move(name), std::move(payload)).wait(timeout);
    }

    std::shared_ptr<Host> app;
    std::shared_ptr<audio::FakeCallAudioBackend> backend;  // none when the harness was given a backend
    std::shared_ptr<EngineState> state;
    std::shared_ptr<InboundState> inbound;
    std::shared_ptr<update::UpdateState> update;
    std::shared_ptr<CommandHost> host;
};

// The answer of a command whose state lock a failed task left poisoned.
inline constexpr std::string_view kPoisoned = "poisoned lock: another task failed inside";

inline std::string error_of(const Reply& reply) { return reply ? std::string("<ok ") + reply->dump() + ">" : reply.error(); }
inline nlohmann::ordered_json value_of(const Reply& reply) {
    if (!reply) {
        ADD_FAILURE() << "error reply: " << reply.error();
        return nullptr;
    }
    return *reply;
}

}  // namespace vyn::desktop::commands::test
