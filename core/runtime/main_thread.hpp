#pragma once

#include <source_location>

namespace vyn::runtime {

// GTK and WebKit are touched on one thread only: the one that runs the window shell.
// The shell marks that thread when it starts, and its entry points check that they
// run on it. The check is compiled in debug builds and in builds with the test hooks
// (main_thread_checked()); there a call from another thread ends the process at once,
// naming the caller, because it is a programming fault that would otherwise show up
// only now and then as a toolkit crash.
bool main_thread_checked() noexcept;

// Marks the calling thread as the toolkit's.
void mark_main_thread() noexcept;

// Whether the calling thread is the marked one; true while none is marked.
bool on_main_thread() noexcept;

void assert_main_thread(std::source_location where = std::source_location::current()) noexcept;

}  // namespace vyn::runtime
