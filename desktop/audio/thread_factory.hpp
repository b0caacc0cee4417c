#pragma once

// Creates the audio backend's named threads. The backend takes one through its set-up,
// so a test can hand it a factory that refuses and see what a thread that cannot be
// created does to a call.

#include <expected>
#include <functional>
#include <string>

#include "desktop/audio/finishable_thread.hpp"

namespace vyn::audio {

// The thread running `body`, or the system's reason it could not be created.
using ThreadFactory =
    std::function<std::expected<FinishableThread, std::string>(std::string name, std::function<void()> body)>;

// Real threads.
std::expected<FinishableThread, std::string> start_system_thread(std::string name, std::function<void()> body);

}  // namespace vyn::audio
