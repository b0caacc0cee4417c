#include "core/engine/softphone_engine.hpp"

#include "core/runtime/task.hpp"
#include "core/sip/ua/transport_task.hpp"

namespace vyn::engine {

SoftphoneEngine::SoftphoneEngine(std::size_t threads)
    : runtime_(std::make_unique<runtime::Runtime>(threads)),
      media_runtime_(std::make_unique<runtime::Runtime>(1, "softphone-media")),
      core_(std::make_shared<EngineCore>(runtime_->executor())) {
    core_->media_executor = media_runtime_->executor();
    std::weak_ptr<sip::TransportTaskHost> host = core_;
    runtime::spawn_detached(runtime_->executor(), sip::sip_transport_task(std::move(host)));
}

SoftphoneEngine::~SoftphoneEngine() {
    // The record goes first so that the transport task finds it gone, then the runtime
    // stops and joins its workers.
    core_.reset();
    runtime_->shutdown();
    media_runtime_->shutdown();
}

}  // namespace vyn::engine
