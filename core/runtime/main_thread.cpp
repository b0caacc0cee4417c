#include "core/runtime/main_thread.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace vyn::runtime {
namespace {

std::atomic<std::thread::id> marked{};

}  // namespace

bool main_thread_checked() noexcept {
#ifdef VYN_MAIN_THREAD_CHECK
    return true;
#else
    return false;
#endif
}

void mark_main_thread() noexcept { marked.store(std::this_thread::get_id()); }

bool on_main_thread() noexcept {
    const auto id = marked.load();
    return id == std::thread::id{} || id == std::this_thread::get_id();
}

void assert_main_thread([[maybe_unused]] std::source_location where) noexcept {
#ifdef VYN_MAIN_THREAD_CHECK
    if (on_main_thread()) return;
    std::fprintf(stderr, "toolkit called off its main thread in %s (%s:%u)\n", where.function_name(), where.file_name(),
                 static_cast<unsigned>(where.line()));
    std::abort();
#endif
}

}  // namespace vyn::runtime
