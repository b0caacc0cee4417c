#include "core/engine/records/call_error.hpp"

#include <fmt/format.h>

namespace vyn::engine {

namespace {
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;
}  // namespace

std::string call_error_text(const CallError& error) {
    return std::visit(
        Overloaded{
            [](const CallError::UnknownCall& e) { return "unknown call " + e.call_id; },
            [](const CallError::IllegalTransition& e) {
                return fmt::format("illegal transition {} --{}--> (call {})", call_state_name(e.from),
                                   call_event_name(e.event), e.call_id);
            },
            [](const CallError::AlreadyExists& e) { return "call already exists: " + e.call_id; },
            [](const CallError::NeedsConsultation&) {
                return std::string("attended transfer requires a consultation call");
            },
            [](const CallError::Text& e) { return e.text; },
        },
        error.kind);
}

}  // namespace vyn::engine
