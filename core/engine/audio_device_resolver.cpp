#include "core/engine/audio_device_resolver.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vyn::engine {

namespace {

// What one question shares with the thread that asks the resolver; the thread holds
// nothing else, so it may outlive the slot while a stalled server keeps it waiting.
struct Flight {
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<std::optional<std::string>> answer;
    std::atomic<bool> finished{false};
};

}  // namespace

struct AudioDeviceResolverSlot::State {
    // Lock order: resolver_mutex, then worker_mutex (resolve takes them one after the other).
    std::mutex resolver_mutex;
    std::shared_ptr<const AudioDeviceResolver> resolver;
    std::mutex worker_mutex;
    std::thread worker;
    std::shared_ptr<Flight> flight;
};

AudioDeviceResolverSlot::AudioDeviceResolverSlot() : state_(std::make_shared<State>()) {}

AudioDeviceResolverSlot::~AudioDeviceResolverSlot() {
    const std::lock_guard lock(state_->worker_mutex);
    if (!state_->worker.joinable()) return;
    // A finished question is joined; one the server still holds is let go with its own state.
    if (state_->flight->finished.load()) {
        state_->worker.join();
    } else {
        state_->worker.detach();
    }
}

void AudioDeviceResolverSlot::install(AudioDeviceResolver resolver) {
    auto shared =
        resolver ? std::make_shared<const AudioDeviceResolver>(std::move(resolver)) : nullptr;
    const std::lock_guard lock(state_->resolver_mutex);
    state_->resolver = std::move(shared);
}

std::optional<std::string> AudioDeviceResolverSlot::resolve(
    const std::optional<std::string>& selected, std::chrono::milliseconds budget) const {
    std::shared_ptr<const AudioDeviceResolver> resolver;
    {
        const std::lock_guard lock(state_->resolver_mutex);
        resolver = state_->resolver;
    }
    if (!resolver) return std::nullopt;

    auto flight = std::make_shared<Flight>();
    {
        const std::lock_guard lock(state_->worker_mutex);
        if (state_->worker.joinable()) {
            if (!state_->flight->finished.load())
                return std::nullopt;  // the last question is still open
            state_->worker.join();
        }
        state_->flight = flight;
        state_->worker = std::thread([flight, resolver, selected] {
            auto answer = (*resolver)(selected);
            {
                const std::lock_guard lock(flight->mutex);
                flight->answer = std::move(answer);
            }
            flight->finished.store(true);
            flight->answered.notify_all();
        });
    }
    std::unique_lock lock(flight->mutex);
    flight->answered.wait_for(lock, budget, [&] { return flight->answer.has_value(); });
    return flight->answer.value_or(std::nullopt);
}

}  // namespace vyn::engine
