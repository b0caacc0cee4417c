#pragma once

// The audio layer's answer to "which microphone would a call open now", asked by the engine
// while it sets up a call. The host installs the resolver once at set-up.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vyn::engine {

// Takes the selected input's name (none: the system default) and returns the name of the
// device it resolves to, or none when no device fits. May block on the sound server.
using AudioDeviceResolver =
    std::function<std::optional<std::string>(const std::optional<std::string>& selected)>;

// How long a call's set-up waits for the resolver: the set-up holds the engine lock, so a
// stalled sound server must not hold it longer.
inline constexpr std::chrono::milliseconds kAudioResolveBudget{500};

class AudioDeviceResolverSlot {
  public:
    AudioDeviceResolverSlot();
    ~AudioDeviceResolverSlot();
    AudioDeviceResolverSlot(const AudioDeviceResolverSlot&) = delete;
    AudioDeviceResolverSlot& operator=(const AudioDeviceResolverSlot&) = delete;

    // Replaces the resolver; an empty function removes it.
    void install(AudioDeviceResolver resolver);

    // The resolver's answer within the budget. None without a resolver, when it does not
    // answer in time (its late answer is dropped) or while an earlier question is still
    // unanswered, so a stalled server never piles up waiting threads.
    std::optional<std::string> resolve(
        const std::optional<std::string>& selected,
        std::chrono::milliseconds budget = kAudioResolveBudget) const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace vyn::engine
