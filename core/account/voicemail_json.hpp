/*
 * Describes voicemail messages and their states for JSON. The message description serves both
 * directions, reading in load_voicemail and writing in voicemail_to_json.
 */
#pragma once

#include "core/account/voicemail.hpp"
#include "core/json/record.hpp"

namespace vyn::account {

inline auto json_describe(json::tag_t<VoicemailState>) {
    // voicemail_state_word looks up its word in this table and dereferences the result, so a new
    // state needs a row here too.
    return json::enumeration<VoicemailState>(
        "VoicemailState",
        {{"new", VoicemailState::new_}, {"heard", VoicemailState::heard}, {"deleted", VoicemailState::deleted}});
}

inline auto json_describe(json::tag_t<VoicemailMessage>) {
    using V = VoicemailMessage;
    // Only displayName and playbackUrl are optional members; find_voicemail_playback reports an
    // error for a message without the latter.
    return json::record<V>("VoicemailMessage",                              //
                           json::required("id", &V::id),                    //
                           json::required("caller", &V::caller),            //
                           json::optional("displayName", &V::displayName),  //
                           json::required("durationSecs", &V::durationSecs),  //
                           json::required("leftAt", &V::leftAt),            //
                           json::required("state", &V::state),              //
                           json::optional("playbackUrl", &V::playbackUrl),  //
                           json::required("boxId", &V::boxId));
}

}  // namespace vyn::account
