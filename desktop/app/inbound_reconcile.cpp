/*
 * Turns successive call lists into decisions: which inbound calls to announce, which were missed
 * and whether toasts can go. read_record_views parses the JSON, and reconcile matches the records
 * by callId against ringing_calls_, which carries over from pass to pass. The party from
 * derive_party is stored there, so a missed call can still be named once it has left the list.
 */
#include "desktop/app/inbound_reconcile.hpp"

#include <unordered_set>

#include "core/json/reader.hpp"
#include "core/runtime/ascii_text.hpp"

namespace vyn::desktop {

namespace {


}  // namespace

json::Result<std::vector<RecordView>> read_record_views(std::string_view call_list_json) {
    return json::read<std::vector<RecordView>>(call_list_json);
}

std::string derive_party(std::string_view remote) {
    std::string_view text = remote;
    if (const auto open = text.find('<'); open != std::string_view::npos) text = text.substr(open + 1);
    while (!text.empty() && text.back() == '>') text.remove_suffix(1);
    text = runtime::trim_ascii_space(text);
    if (text.starts_with("sips:")) {
        text.remove_prefix(5);
    } else if (text.starts_with("sip:") || text.starts_with("tel:")) {
        text.remove_prefix(4);
    }
    // For sip:200@pbx;line=1 the scheme is already gone and the cut at the @ leaves 200; without a
    // delimiter the npos length keeps the whole text.
    text = text.substr(0, text.find_first_of(";>@"));
    return std::string(runtime::trim_ascii_space(text));
}

InboundDecisions InboundReconciler::reconcile(const std::vector<RecordView>& calls,
                                              const std::set<std::string>& handled_calls) {
    InboundDecisions out;
    const bool had_ringing = !ringing_calls_.empty();

    for (const auto& view : calls) {
        if (view.direction == "outbound" && view.state == "ringing") out.ringing_outbound.push_back(view.callId);
    }

    for (const auto& view : calls) {
        if (view.direction != "inbound") continue;
        if (view.state == "ended") {
            const auto it = ringing_calls_.find(view.callId);
            if (it == ringing_calls_.end()) continue;
            std::string party = std::move(it->second);
            ringing_calls_.erase(it);
            if (view.answeredAt <= 0 && !handled_calls.contains(view.callId)) {
                out.missed.push_back({view.callId, std::move(party)});
            }
        } else if (view.state == "ringing" || view.state == "incoming") {
            // A call that rings across several passes is announced only in the first.
            if (ringing_calls_.contains(view.callId)) continue;
            std::string party = derive_party(view.remote);
            ringing_calls_.emplace(view.callId, party);
            out.new_ringing.push_back({view.callId, std::move(party)});
        } else {
            // Any other state settles the call without counting it as missed.
            ringing_calls_.erase(view.callId);
        }
    }

    if (!ringing_calls_.empty()) {
        std::unordered_set<std::string_view> present;
        for (const auto& view : calls) present.insert(view.callId);
        for (auto it = ringing_calls_.begin(); it != ringing_calls_.end();) {
            if (present.contains(it->first)) {
                ++it;
                continue;
            }
            // A vanished call has no answeredAt left to check, so handled_calls alone decides
            // whether it was missed.
            if (!handled_calls.contains(it->first)) out.missed.push_back({it->first, it->second});
            it = ringing_calls_.erase(it);
        }
    }

    // Stays false if another call started ringing in the pass that settled the last one.
    out.clear_toasts = had_ringing && ringing_calls_.empty();
    return out;
}

}  // namespace vyn::desktop
