/*
 * Looks up environment variables through an installed reader, or the process environment when none
 * is installed; ScopedEnv swaps the global pointer and later puts the old one back.
 */
#include "core/runtime/env.hpp"

#include <atomic>
#include <cstdlib>

namespace vyn::runtime {
namespace {
std::atomic<Env*> installed_env{nullptr};
}

std::optional<std::string> SystemEnv::get(std::string_view name) const {
    // getenv needs a null-terminated string, which a string_view does not promise. A variable set
    // to an empty value yields an empty string, not nullopt.
    const std::string key(name);
    if (const char* value = std::getenv(key.c_str())) return std::string(value);
    return std::nullopt;
}

std::optional<std::string> MapEnv::get(std::string_view name) const {
    auto it = vars_.find(name);
    if (it == vars_.end()) return std::nullopt;
    return it->second;
}

void MapEnv::unset(std::string_view name) {
    auto it = vars_.find(name);
    if (it != vars_.end()) vars_.erase(it);
}

Env& current_env() noexcept {
    static SystemEnv system_env;
    Env* env = installed_env.load(std::memory_order_acquire);
    return env ? *env : system_env;
}

ScopedEnv::ScopedEnv(Env& env) noexcept
    : previous_(installed_env.exchange(&env, std::memory_order_acq_rel)) {}

ScopedEnv::~ScopedEnv() { installed_env.store(previous_, std::memory_order_release); }

}  // namespace vyn::runtime
