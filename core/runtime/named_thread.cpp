#include "core/runtime/named_thread.hpp"

#include <pthread.h>

namespace vyn::runtime {
namespace {
thread_local std::string thread_name;
constexpr std::size_t kKernelNameBytes = 15;
}  // namespace

std::string kernel_thread_name(std::string_view full) {
    if (full.size() <= kKernelNameBytes) return std::string(full);
    std::size_t cut = kKernelNameBytes;
    // Back up over UTF-8 continuation bytes (10xxxxxx) to a character start.
    while (cut > 0 && (static_cast<unsigned char>(full[cut]) & 0xC0) == 0x80) --cut;
    return std::string(full.substr(0, cut));
}

std::string_view current_thread_name() noexcept { return thread_name; }

void set_current_thread_name(std::string name) {
    const std::string kernel = kernel_thread_name(name);
    // Naming is cosmetic; a failure leaves the kernel's name as it was.
    (void)pthread_setname_np(pthread_self(), kernel.c_str());
    thread_name = std::move(name);
}

}  // namespace vyn::runtime
