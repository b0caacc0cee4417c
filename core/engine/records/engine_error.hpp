#pragma once

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/engine/records/call_error.hpp"

namespace vyn::engine {

// The error of every engine operation: a sentence of the engine's own, or a lower
// layer's error carried unchanged. Either shows as one line: the outermost text only.
class EngineError {
public:
    static EngineError message(std::string text) {
        EngineError e;
        e.text_ = std::move(text);
        return e;
    }
    // `display` gives the wrapped error's own text, without any cause.
    template <class E, class Display>
    static EngineError wrap(E error, Display display) {
        EngineError e;
        auto held = std::make_shared<const E>(std::move(error));
        e.wrapped_ = held;
        e.show_ = [held, display = std::move(display)]() { return std::string(display(*held)); };
        return e;
    }
    static EngineError from(const CallError& error) { return message(call_error_text(error)); }

    bool is_wrapped() const { return static_cast<bool>(show_); }
    // The wrapped object when it is of type E.
    template <class E>
    const E* wrapped_as() const {
        return std::any_cast<std::shared_ptr<const E>>(&wrapped_) ? std::any_cast<std::shared_ptr<const E>>(wrapped_).get()
                                                                   : nullptr;
    }

    std::string text() const { return show_ ? show_() : text_; }

private:
    EngineError() = default;
    std::string text_;
    std::any wrapped_;
    std::function<std::string()> show_;
};

// Writes the display text to `sink` (any callable taking a string_view and returning
// whether it accepted it); returns the sink's answer.
template <class Sink>
bool display_engine_error(const EngineError& error, Sink&& sink) {
    const std::string text = error.text();
    return static_cast<bool>(sink(std::string_view(text)));
}

}  // namespace vyn::engine
