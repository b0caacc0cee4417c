#pragma once

#include <string>
#include <variant>

#include "core/engine/records/call_event.hpp"

namespace vyn::engine {

// The call table's error.
struct CallError {
    struct UnknownCall {
        std::string call_id;
    };
    struct IllegalTransition {
        std::string call_id;
        CallState from = CallState::idle;
        CallEvent event = CallEvent::Dial;
    };
    struct AlreadyExists {
        std::string call_id;
    };
    struct NeedsConsultation {};
    struct Text {
        std::string text;
    };

    std::variant<UnknownCall, IllegalTransition, AlreadyExists, NeedsConsultation, Text> kind;

    static CallError unknown_call(std::string id) { return {UnknownCall{std::move(id)}}; }
    static CallError already_exists(std::string id) { return {AlreadyExists{std::move(id)}}; }
    static CallError illegal(std::string id, CallState from, CallEvent event) {
        return {IllegalTransition{std::move(id), from, event}};
    }
};

std::string call_error_text(const CallError& error);

}  // namespace vyn::engine
