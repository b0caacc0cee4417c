/*
 * Describes a history entry and its two enums for JSON. The one field list serves both directions:
 * history_to_json writes entries by it and read_history_entry reads them by it, so a changed key
 * affects both the output and the accepted input.
 */
#pragma once

#include "core/account/call_history.hpp"
#include "core/json/record.hpp"

namespace vyn::account {

inline auto json_describe(json::tag_t<CallDirection>) {
    return json::enumeration<CallDirection>("CallDirection",
                                            {{"outbound", CallDirection::outbound}, {"inbound", CallDirection::inbound}});
}

// history_outcome_word dereferences its lookup in this table, so each enumerator needs a row;
// call_direction_word relies on the direction table in the same way.
inline auto json_describe(json::tag_t<HistoryOutcome>) {
    using O = HistoryOutcome;
    return json::enumeration<O>("HistoryOutcome", {{"completed", O::completed},
                                                   {"missed", O::missed},
                                                   {"rejected", O::rejected},
                                                   {"busy", O::busy},
                                                   {"failed", O::failed},
                                                   {"cancelled", O::cancelled},
                                                   {"transferred", O::transferred},
                                                   {"voicemail", O::voicemail}});
}

// sip_call_id is a second name for the sipCallId key. The optional fields are not marked
// omitted_when_absent, unlike those of a directory entry.
inline auto json_describe(json::tag_t<HistoryEntry>) {
    using H = HistoryEntry;
    return json::record<H>("HistoryEntry",                                //
                           json::required("id", &H::id),                  //
                           json::required("remote", &H::remote),          //
                           json::optional("displayName", &H::displayName),  //
                           json::required("direction", &H::direction),    //
                           json::required("outcome", &H::outcome),        //
                           json::required("startedAt", &H::startedAt),    //
                           json::required("durationSecs", &H::durationSecs),  //
                           json::optional("sipCallId", &H::sipCallId).alias("sip_call_id"),
                           json::optional("note", &H::note));
}

}  // namespace vyn::account
