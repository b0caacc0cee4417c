/*
 * Turns the `std::system_error` thrown when a thread cannot be created into an error value, so
 * callers need no handler.
 */
#include "desktop/audio/thread_factory.hpp"

#include <system_error>

namespace vyn::audio {

std::expected<FinishableThread, std::string> start_system_thread(std::string name, std::function<void()> body) {
    try {
        return FinishableThread(std::move(name), std::move(body));
    } catch (const std::system_error& error) {
        return std::unexpected(std::string(error.what()));
    }
}

}  // namespace vyn::audio
