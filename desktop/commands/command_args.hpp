/*
 * Turns the JSON object sent with a command into a typed C++ record. A record with fields is
 * followed by a json_describe overload, which ties each JSON key to a member and marks it required
 * or optional. The row makers in command_row.hpp pick the record from the signature of the
 * command's body, or by name for a body bound elsewhere, and the body then gets the filled record
 * by reference. Keys are camelCase and members snake_case, so renaming a member leaves the front
 * end alone, while changing a key breaks its calls.
 */
#pragma once

// The JSON arguments of every command, one record per argument shape, read in
// declaration order by the dispatcher. Records of routines owned elsewhere keep their
// owners' declarations.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "desktop/host_state/notify_labels.hpp"
#include "desktop/integration/tray_labels_record.hpp"
#include "desktop/update/enrollment_feed.hpp"
#include "desktop/http/softphone_http.hpp"

namespace vyn::desktop::commands {

// For commands that take nothing, such as desktop_info. It has neither fields nor, unlike the
// records below, a json_describe beside it.
struct NoArgs {};

// The field holds JSON as text: the argument object carries a string whose content is itself JSON,
// as in {"provisionJson":"{...}"}. This record describes only the outer string, so parsing the
// content is left to the code that takes it.
struct ProvisionArgs {
    std::string provision_json;
};
// The overload stays in the namespace of its record, where argument-dependent lookup through the
// tag can find it. It is inline because a header may be included by several source files. The
// quoted record name is plain text, which renaming the struct does not update.
inline auto json_describe(json::tag_t<ProvisionArgs>) {
    return json::record<ProvisionArgs>("ProvisionArgs", json::required("provisionJson", &ProvisionArgs::provision_json));
}

// A dial without a pending_id is tracked too, but a hang-up must then name the id of the leg the
// engine is dialling.
struct DialArgs {
    std::string target;
    // The front end's provisional id of the leg being dialled, so that a hang-up can
    // cancel the dial before it has replied.
    std::optional<std::string> pending_id;
};
inline auto json_describe(json::tag_t<DialArgs>) {
    return json::record<DialArgs>("DialArgs", json::required("target", &DialArgs::target),
                                  json::optional("pendingId", &DialArgs::pending_id));
}

// For softphone_hangup the id may also be the pendingId of an earlier dial. The hang-up looks it
// up among the dials first and, if that dial returned a call, ends the call under its real id:
// after a dial sent as "p1" returned "c7", hanging up "p1" ends "c7".
struct CallIdArgs {
    std::string call_id;
};
inline auto json_describe(json::tag_t<CallIdArgs>) {
    return json::record<CallIdArgs>("CallIdArgs", json::required("callId", &CallIdArgs::call_id));
}

// In softphone_start_attended_transfer, call_id is the call already up, whose audio the
// consultation takes over, and target is the party dialled for that consultation.
struct CallTargetArgs {
    std::string call_id;
    std::string target;
};
inline auto json_describe(json::tag_t<CallTargetArgs>) {
    return json::record<CallTargetArgs>("CallTargetArgs", json::required("callId", &CallTargetArgs::call_id),
                                        json::required("target", &CallTargetArgs::target));
}

// The 0 only initialises the member. The key is declared required, so it is not a default for a
// poll sent without a timeout.
struct PollArgs {
    std::uint64_t timeout_ms = 0;
};
inline auto json_describe(json::tag_t<PollArgs>) {
    return json::record<PollArgs>("PollArgs", json::required("timeoutMs", &PollArgs::timeout_ms));
}

// The status can hold 0 to 65535 and no narrower range is set here. The reason may be missing, so
// a body must test it before reading it.
struct RejectArgs {
    std::string call_id;
    std::uint16_t status = 0;
    std::optional<std::string> reason;
};
inline auto json_describe(json::tag_t<RejectArgs>) {
    return json::record<RejectArgs>("RejectArgs", json::required("callId", &RejectArgs::call_id),
                                    json::required("status", &RejectArgs::status),
                                    json::optional("reason", &RejectArgs::reason));
}

struct NoteInboundArgs {
    std::string call_id;
    std::string remote;
};
inline auto json_describe(json::tag_t<NoteInboundArgs>) {
    return json::record<NoteInboundArgs>("NoteInboundArgs", json::required("callId", &NoteInboundArgs::call_id),
                                         json::required("remote", &NoteInboundArgs::remote));
}

// The false is no default: the front end has to state the flag in each request.
struct MuteArgs {
    std::string call_id;
    bool muted = false;
};
inline auto json_describe(json::tag_t<MuteArgs>) {
    return json::record<MuteArgs>("MuteArgs", json::required("callId", &MuteArgs::call_id),
                                  json::required("muted", &MuteArgs::muted));
}

// A string rather than a char, so the type does not limit it to one character: "12" fits as well
// as "1".
struct DtmfArgs {
    std::string call_id;
    std::string digit;
};
inline auto json_describe(json::tag_t<DtmfArgs>) {
    return json::record<DtmfArgs>("DtmfArgs", json::required("callId", &DtmfArgs::call_id),
                                  json::required("digit", &DtmfArgs::digit));
}

struct NetworkChangeArgs {
    std::string from;
    std::string to;
};
inline auto json_describe(json::tag_t<NetworkChangeArgs>) {
    return json::record<NetworkChangeArgs>("NetworkChangeArgs", json::required("from", &NetworkChangeArgs::from),
                                           json::required("to", &NetworkChangeArgs::to));
}

// Text that holds JSON, as in ProvisionArgs; the same goes for the entry, messages and request
// records below.
struct PushPayloadArgs {
    std::string payload_json;
};
inline auto json_describe(json::tag_t<PushPayloadArgs>) {
    return json::record<PushPayloadArgs>("PushPayloadArgs", json::required("payloadJson", &PushPayloadArgs::payload_json));
}

struct EntryJsonArgs {
    std::string entry_json;
};
inline auto json_describe(json::tag_t<EntryJsonArgs>) {
    return json::record<EntryJsonArgs>("EntryJsonArgs", json::required("entryJson", &EntryJsonArgs::entry_json));
}

struct MessagesJsonArgs {
    std::string messages_json;
};
inline auto json_describe(json::tag_t<MessagesJsonArgs>) {
    return json::record<MessagesJsonArgs>("MessagesJsonArgs",
                                          json::required("messagesJson", &MessagesJsonArgs::messages_json));
}

struct MessageIdArgs {
    std::string message_id;
};
inline auto json_describe(json::tag_t<MessageIdArgs>) {
    return json::record<MessageIdArgs>("MessageIdArgs", json::required("messageId", &MessageIdArgs::message_id));
}

struct RequestJsonArgs {
    std::string request_json;
};
inline auto json_describe(json::tag_t<RequestJsonArgs>) {
    return json::record<RequestJsonArgs>("RequestJsonArgs", json::required("requestJson", &RequestJsonArgs::request_json));
}

// The call id travels beside the JSON text, so the call is known without parsing the material.
struct InstallSrtpArgs {
    std::string call_id;
    std::string material_json;
};
inline auto json_describe(json::tag_t<InstallSrtpArgs>) {
    return json::record<InstallSrtpArgs>("InstallSrtpArgs", json::required("callId", &InstallSrtpArgs::call_id),
                                         json::required("materialJson", &InstallSrtpArgs::material_json));
}

// Either side may be left out on its own: {"input":"x"} gives input "x" and an output of nullopt.
// An empty object leaves both unset.
struct AudioChoiceArgs {
    std::optional<std::string> input;
    std::optional<std::string> output;
};
inline auto json_describe(json::tag_t<AudioChoiceArgs>) {
    return json::record<AudioChoiceArgs>("AudioChoiceArgs", json::optional("input", &AudioChoiceArgs::input),
                                         json::optional("output", &AudioChoiceArgs::output));
}

// An unsigned whole number: 150 fits, while -10 and 1.5 have no place in it. No upper limit is set
// here, so a body must bound the value itself if it needs one.
struct MicGainArgs {
    std::uint32_t percent = 0;
};
inline auto json_describe(json::tag_t<MicGainArgs>) {
    return json::record<MicGainArgs>("MicGainArgs", json::required("percent", &MicGainArgs::percent));
}

struct EnabledArgs {
    bool enabled = false;
};
inline auto json_describe(json::tag_t<EnabledArgs>) {
    return json::record<EnabledArgs>("EnabledArgs", json::required("enabled", &EnabledArgs::enabled));
}

// Sixteen bits cover the port range exactly, 0 to 65535.
struct IceLabGatherArgs {
    std::uint16_t local_port = 0;
    bool force_relay = false;
};
inline auto json_describe(json::tag_t<IceLabGatherArgs>) {
    return json::record<IceLabGatherArgs>("IceLabGatherArgs", json::required("localPort", &IceLabGatherArgs::local_port),
                                          json::required("forceRelay", &IceLabGatherArgs::force_relay));
}

// The check never prompts; absent or null means none.
struct PromptArgs {
    // An optional bool has three states, so an absent key stays distinct from an explicit false
    // until the body decides.
    std::optional<bool> prompt;
};
inline auto json_describe(json::tag_t<PromptArgs>) {
    return json::record<PromptArgs>("PromptArgs", json::optional("prompt", &PromptArgs::prompt));
}

// `request` is the bridge's own `HttpRequest` record.
using HttpArgs = http::SoftphoneHttpArgs;

struct SessionWriteArgs {
    std::string json;
};
inline auto json_describe(json::tag_t<SessionWriteArgs>) {
    return json::record<SessionWriteArgs>("SessionWriteArgs", json::required("json", &SessionWriteArgs::json));
}

// The enrollment is a nested record of its own type, so its keys are set by that type's
// description and not here.
struct UpdateCheckArgs {
    std::optional<std::string> locale;
    std::optional<update::EnrollmentFeed> enrollment;
};
inline auto json_describe(json::tag_t<UpdateCheckArgs>) {
    return json::record<UpdateCheckArgs>("UpdateCheckArgs", json::optional("locale", &UpdateCheckArgs::locale),
                                         json::optional("enrollment", &UpdateCheckArgs::enrollment));
}

struct ChannelArgs {
    std::string channel;
};
inline auto json_describe(json::tag_t<ChannelArgs>) {
    return json::record<ChannelArgs>("ChannelArgs", json::required("channel", &ChannelArgs::channel));
}

// Kept apart from EnabledArgs, though both hold one bool, because the key differs:
// {"enabled":true} does not supply busy.
struct BusyArgs {
    bool busy = false;
};
inline auto json_describe(json::tag_t<BusyArgs>) {
    return json::record<BusyArgs>("BusyArgs", json::required("busy", &BusyArgs::busy));
}

struct ActionArgs {
    std::string action;
};
inline auto json_describe(json::tag_t<ActionArgs>) {
    return json::record<ActionArgs>("ActionArgs", json::required("action", &ActionArgs::action));
}

// All three keys are required, so the 1.0 and the false are only starting values that a complete
// read replaces.
struct WindowSurfaceArgs {
    std::string mode;
    double text_scale = 1.0;
    bool on_top = false;
};
inline auto json_describe(json::tag_t<WindowSurfaceArgs>) {
    return json::record<WindowSurfaceArgs>("WindowSurfaceArgs", json::required("mode", &WindowSurfaceArgs::mode),
                                           json::required("textScale", &WindowSurfaceArgs::text_scale),
                                           json::required("onTop", &WindowSurfaceArgs::on_top));
}

struct CloseToTrayArgs {
    bool close_to_tray = false;
};
inline auto json_describe(json::tag_t<CloseToTrayArgs>) {
    return json::record<CloseToTrayArgs>("CloseToTrayArgs", json::required("closeToTray", &CloseToTrayArgs::close_to_tray));
}

// Differs from HeightArgs below in that the height may be absent. The optional keeps an absent
// height apart from a height of 0, which a plain double could not do.
struct OptionalHeightArgs {
    std::optional<double> height;
};
inline auto json_describe(json::tag_t<OptionalHeightArgs>) {
    return json::record<OptionalHeightArgs>("OptionalHeightArgs", json::optional("height", &OptionalHeightArgs::height));
}

struct HeightArgs {
    double height = 0;
};
inline auto json_describe(json::tag_t<HeightArgs>) {
    return json::record<HeightArgs>("HeightArgs", json::required("height", &HeightArgs::height));
}

// The labels sit one level down, as {"labels":{...}}, and are not spread over the argument object
// itself.
struct TrayStatusArgs {
    integration::TrayLabels labels;
};
inline auto json_describe(json::tag_t<TrayStatusArgs>) {
    return json::record<TrayStatusArgs>("TrayStatusArgs", json::required("labels", &TrayStatusArgs::labels));
}

// The key is id and not callId, so an object made for CallIdArgs does not fit here.
struct IdArgs {
    std::string id;
};
inline auto json_describe(json::tag_t<IdArgs>) { return json::record<IdArgs>("IdArgs", json::required("id", &IdArgs::id)); }

// The counts are unsigned, so a caller cannot pass -1 to mean an unknown number.
struct TrayMenuArgs {
    bool registered = false;
    std::uint32_t active_calls = 0;
    std::uint32_t unread_vm = 0;
};
inline auto json_describe(json::tag_t<TrayMenuArgs>) {
    return json::record<TrayMenuArgs>("TrayMenuArgs", json::required("registered", &TrayMenuArgs::registered),
                                      json::required("activeCalls", &TrayMenuArgs::active_calls),
                                      json::required("unreadVm", &TrayMenuArgs::unread_vm));
}

struct DesktopNotifyArgs {
    std::string kind;
    std::string title;
    std::string body;
};
inline auto json_describe(json::tag_t<DesktopNotifyArgs>) {
    return json::record<DesktopNotifyArgs>("DesktopNotifyArgs", json::required("kind", &DesktopNotifyArgs::kind),
                                           json::required("title", &DesktopNotifyArgs::title),
                                           json::required("body", &DesktopNotifyArgs::body));
}

// Five members of one type: the compiler would accept answerLabel tied to decline_label, so check
// each key against its member when editing the description.
struct CallToastArgs {
    std::string call_id;
    std::string title;
    std::string body;
    std::string answer_label;
    std::string decline_label;
};
inline auto json_describe(json::tag_t<CallToastArgs>) {
    return json::record<CallToastArgs>("CallToastArgs", json::required("callId", &CallToastArgs::call_id),
                                       json::required("title", &CallToastArgs::title),
                                       json::required("body", &CallToastArgs::body),
                                       json::required("answerLabel", &CallToastArgs::answer_label),
                                       json::required("declineLabel", &CallToastArgs::decline_label));
}

// Without displayName the member is nullopt, which a body can tell from a name sent as an empty
// string.
struct NotifyIncomingArgs {
    std::string call_id;
    std::string remote;
    std::optional<std::string> display_name;
};
inline auto json_describe(json::tag_t<NotifyIncomingArgs>) {
    return json::record<NotifyIncomingArgs>("NotifyIncomingArgs", json::required("callId", &NotifyIncomingArgs::call_id),
                                            json::required("remote", &NotifyIncomingArgs::remote),
                                            json::optional("displayName", &NotifyIncomingArgs::display_name));
}

// Uses the same key as TrayStatusArgs but another label type, so the two records are not
// interchangeable.
struct NotifyLabelsArgs {
    NotifyLabels labels;
};
inline auto json_describe(json::tag_t<NotifyLabelsArgs>) {
    return json::record<NotifyLabelsArgs>("NotifyLabelsArgs", json::required("labels", &NotifyLabelsArgs::labels));
}

// An empty list is a value of its own: {"origins":[]} gives an empty vector, whereas leaving the
// key out omits a required field.
struct MeetingOriginsArgs {
    std::vector<std::string> origins;
};
inline auto json_describe(json::tag_t<MeetingOriginsArgs>) {
    return json::record<MeetingOriginsArgs>("MeetingOriginsArgs", json::required("origins", &MeetingOriginsArgs::origins));
}

struct MeetingWindowArgs {
    std::string url;
    std::optional<std::string> title;
};
inline auto json_describe(json::tag_t<MeetingWindowArgs>) {
    return json::record<MeetingWindowArgs>("MeetingWindowArgs", json::required("url", &MeetingWindowArgs::url),
                                           json::optional("title", &MeetingWindowArgs::title));
}

// Used by open_system_settings. The key is the same as in DialArgs, but there the value goes to
// the engine to be dialled.
struct TargetArgs {
    std::string target;
};
inline auto json_describe(json::tag_t<TargetArgs>) {
    return json::record<TargetArgs>("TargetArgs", json::required("target", &TargetArgs::target));
}

// set_global_shortcut needs both fields, while clear_global_shortcut takes ActionArgs, which has
// the action alone.
struct ShortcutArgs {
    std::string action;
    std::string accelerator;
};
inline auto json_describe(json::tag_t<ShortcutArgs>) {
    return json::record<ShortcutArgs>("ShortcutArgs", json::required("action", &ShortcutArgs::action),
                                      json::required("accelerator", &ShortcutArgs::accelerator));
}

}  // namespace vyn::desktop::commands
