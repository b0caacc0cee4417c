#include "core/engine/push_error/push_error.hpp"

namespace vyn::engine {

std::string_view push_error_text(PushError error) {
    switch (error) {
        case PushError::Incomplete: return "push token fields are incomplete";
        case PushError::InvalidValue: return "push token contains a control character";
        case PushError::TooLarge: return "push Contact exceeds SIP message capacity";
    }
    return "push token fields are incomplete";
}

}  // namespace vyn::engine
