#include "core/engine/softphone_engine.hpp"

#include "core/engine/registration/transport_task.hpp"
#include "core/runtime/fd_wait.hpp"
#include "core/runtime/real_time_clock.hpp"
#include "core/runtime/task.hpp"
#include "core/sip/transport.hpp"
#include "core/sip/ua/client.hpp"

namespace vyn::engine {

SoftphoneEngine::SoftphoneEngine(std::size_t threads)
    : runtime_(std::make_unique<runtime::Runtime>(threads)),
      media_runtime_(std::make_unique<runtime::Runtime>(1, "softphone-media")),
      core_(std::make_shared<EngineCore>(runtime_->executor())) {
    core_->media_executor = media_runtime_->executor();
    std::weak_ptr<TransportTaskHost> host = core_;
    runtime::spawn_detached(runtime_->executor(), sip_transport_task(std::move(host)));
}

SoftphoneEngine::~SoftphoneEngine() {
    // The record goes first so that the transport task finds it gone, then the runtime
    // stops and joins its workers.
    core_.reset();
    runtime_->shutdown();
    media_runtime_->shutdown();
}

PollResult SoftphoneEngine::poll_inbound(std::chrono::nanoseconds budget) {
    if (!runtime::real_time_clock_installed()) return run(engine_poll_inbound(core_, budget));
    const auto deadline = runtime::deadline_after(budget);
    const auto client = core_->current_ua();
    const sip::SharedTransport transport = client ? sip::current_transport(*client) : nullptr;
    if (transport && !transport->is_datagram()) return run(engine_poll_inbound(core_, budget));
    // Without an agent the poll fails at once ("not registered"), with no wait.
    if (transport && !runtime::wait_readable(transport->datagram()->socket->native_handle(), deadline)) {
        // Nothing came, as on nearly every cycle: the poll's other steps run right here, with
        // no coroutine unless one of them has work that waits.
        if (auto current = core_->current_ua()) {
            auto rest = poll_steps_without_message(core_, std::move(current));
            if (!rest) return PollResult(std::optional<std::string>{});
            return poll_loop_.run(std::move(*rest));
        }
    }
    return poll_loop_.run(engine_poll_inbound(core_, std::chrono::nanoseconds::zero()));
}

}  // namespace vyn::engine
