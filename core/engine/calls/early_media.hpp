#pragma once

// Early media of a call being placed: once the far end's ringing answer has told us
// where its media comes from, we receive before the call is answered, and one small
// probe opens the path through NATs and firewalls on the way back to us.

#include <memory>

#include "core/media/media_session.hpp"

namespace vyn::engine {

// Only the first call for a session acts; later ringing answers change nothing here.
void start_early_media(const std::shared_ptr<media::MediaSession>& session);

}  // namespace vyn::engine
