#pragma once

#include <asio/awaitable.hpp>

#include <cstddef>
#include <memory>

#include "core/engine/engine_core.hpp"
#include "core/runtime/block_on.hpp"
#include "core/runtime/runtime.hpp"

namespace vyn::engine {

// The process's one engine: its runtime and the shared record. The SIP transport task
// is started at construction and ends by itself once the record is gone.
class SoftphoneEngine {
public:
    explicit SoftphoneEngine(std::size_t threads = 2);
    ~SoftphoneEngine();
    SoftphoneEngine(const SoftphoneEngine&) = delete;
    SoftphoneEngine& operator=(const SoftphoneEngine&) = delete;

    runtime::Runtime& runtime() { return *runtime_; }
    runtime::Runtime& media_runtime() { return *media_runtime_; }
    const SharedEngine& core() const { return core_; }

    // Runs one engine operation on the runtime and blocks the calling (non-runtime)
    // thread until it ends; no time limit.
    template <class T>
    T run(asio::awaitable<T> work) {
        return runtime::block_on(*runtime_, std::move(work));
    }

private:
    std::unique_ptr<runtime::Runtime> runtime_;
    // One thread for every call's media: a packet, a send tick and an RTCP report of a
    // call are handled where the others are, without waking a second thread.
    std::unique_ptr<runtime::Runtime> media_runtime_;
    SharedEngine core_;
};

}  // namespace vyn::engine
