#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json/error.hpp"
#include "core/json/record.hpp"

namespace vyn::desktop {

// What the inbound bridge reads of one call-list element.
struct RecordView {
    std::string callId;
    std::string remote;
    std::string direction;
    std::string state;
    std::int64_t answeredAt = 0;
};

inline auto json_describe(json::tag_t<RecordView>) {
    using T = RecordView;
    return json::record<T>("RecordView", json::required("callId", &T::callId), json::required("remote", &T::remote),
                           json::required("direction", &T::direction), json::required("state", &T::state),
                           json::defaulted("answeredAt", &T::answeredAt));
}

// The whole list or nothing: one malformed element rejects the cycle's list.
json::Result<std::vector<RecordView>> read_record_views(std::string_view call_list_json);

// The caller's user part of a `remote` text; may be empty.
std::string derive_party(std::string_view remote);

struct CallParty {
    std::string call_id;
    std::string party;
    bool operator==(const CallParty&) const = default;
};

// What one cycle decided.
struct InboundDecisions {
    std::vector<CallParty> new_ringing;
    std::vector<std::string> ringing_outbound;
    std::vector<CallParty> missed;
    // The last ringing call went away in this cycle.
    bool clear_toasts = false;
};

// The inbound thread's memory of the inbound calls it announced and has not settled.
class InboundReconciler {
  public:
    InboundDecisions reconcile(const std::vector<RecordView>& calls, const std::set<std::string>& handled_calls);

    const std::unordered_map<std::string, std::string>& ringing_calls() const { return ringing_calls_; }

  private:
    std::unordered_map<std::string, std::string> ringing_calls_;
};

}  // namespace vyn::desktop
