#pragma once

#include <atomic>
#include <memory>

#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/sip/ua/client.hpp"

namespace vyn::test {

// Reads the client's current transport in short slices and hands every message to the
// dispatcher, as the engine's inbound poll will. Stops when dropped.
class TransportPump {
  public:
    TransportPump(runtime::Runtime& runtime, std::shared_ptr<sip::SipClient> client);
    ~TransportPump();
    TransportPump(const TransportPump&) = delete;
    TransportPump& operator=(const TransportPump&) = delete;

  private:
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
    runtime::TaskHandle task_;
};

}  // namespace vyn::test
