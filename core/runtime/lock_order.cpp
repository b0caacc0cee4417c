#include "core/runtime/lock_order.hpp"

#include <algorithm>
#include <set>

namespace vyn::runtime {

#ifdef VYN_LOCK_ORDER
namespace {

struct Registry {
    std::mutex mutex;
    std::set<std::pair<std::string, std::string>, std::less<>> pairs;  // (held, taken)
    std::vector<LockReversal> reversals;
    std::function<void(const LockReversal&)> handler;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

thread_local std::vector<std::string> held_here;

}  // namespace

bool lock_order_recorded() noexcept { return true; }

void note_lock_taken(std::string_view name) {
    std::vector<LockReversal> found;
    std::function<void(const LockReversal&)> handler;
    {
        auto& reg = registry();
        const std::lock_guard lock(reg.mutex);
        for (const auto& held : held_here) {
            if (held == name) continue;  // a second lock of the same kind (another entry's)
            reg.pairs.emplace(held, std::string(name));
            if (reg.pairs.contains(std::pair<std::string, std::string>(std::string(name), held))) {
                found.push_back({held, std::string(name)});
                reg.reversals.push_back(found.back());
            }
        }
        handler = reg.handler;
    }
    held_here.emplace_back(name);
    if (handler) {
        for (const auto& reversal : found) handler(reversal);
    }
}

void note_lock_released(std::string_view name) {
    // Locks may be released out of order; drop the newest entry of that name.
    const auto it = std::find(held_here.rbegin(), held_here.rend(), name);
    if (it != held_here.rend()) held_here.erase(std::next(it).base());
}

std::vector<std::string> held_lock_names() { return held_here; }

bool holds_lock(std::string_view name) {
    return std::find(held_here.begin(), held_here.end(), name) != held_here.end();
}

std::vector<LockReversal> lock_reversals() {
    auto& reg = registry();
    const std::lock_guard lock(reg.mutex);
    return reg.reversals;
}

void clear_lock_order() {
    auto& reg = registry();
    const std::lock_guard lock(reg.mutex);
    reg.pairs.clear();
    reg.reversals.clear();
}

void set_lock_reversal_handler(std::function<void(const LockReversal&)> handler) {
    auto& reg = registry();
    const std::lock_guard lock(reg.mutex);
    reg.handler = std::move(handler);
}

#else

bool lock_order_recorded() noexcept { return false; }
void note_lock_taken(std::string_view) {}
void note_lock_released(std::string_view) {}
std::vector<std::string> held_lock_names() { return {}; }
bool holds_lock(std::string_view) { return false; }
std::vector<LockReversal> lock_reversals() { return {}; }
void clear_lock_order() {}
void set_lock_reversal_handler(std::function<void(const LockReversal&)>) {}

#endif

}  // namespace vyn::runtime
