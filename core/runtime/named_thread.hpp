#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

namespace vyn::runtime {

// Linux keeps at most 15 bytes of a thread's name. Cut at a UTF-8 character
// boundary so the kernel never shows half a character.
std::string kernel_thread_name(std::string_view full);

// The full name of the calling thread as given to NamedThread or
// set_current_thread_name; empty for a thread never named.
std::string_view current_thread_name() noexcept;

// Names the calling thread (full name kept, kernel name shortened).
void set_current_thread_name(std::string name);

// A std::jthread whose thread carries a name. The callable may take a
// std::stop_token first. The destructor requests stop and joins.
class NamedThread {
  public:
    NamedThread() = default;

    template <class F, class... Args>
    explicit NamedThread(std::string name, F&& f, Args&&... args)
        : name_(std::move(name)),
          thread_([name = name_, f = std::forward<F>(f),
                   ... args = std::forward<Args>(args)](std::stop_token stop) mutable {
              set_current_thread_name(std::move(name));
              if constexpr (std::is_invocable_v<F&, std::stop_token, Args&...>) {
                  std::invoke(f, std::move(stop), args...);
              } else {
                  std::invoke(f, args...);
              }
          }) {}

    NamedThread(NamedThread&&) noexcept = default;
    NamedThread& operator=(NamedThread&&) noexcept = default;
    ~NamedThread() = default;  // std::jthread: request_stop, then join

    const std::string& name() const noexcept { return name_; }
    bool joinable() const noexcept { return thread_.joinable(); }
    void join() { thread_.join(); }
    bool request_stop() noexcept { return thread_.request_stop(); }
    std::stop_token get_stop_token() const noexcept { return thread_.get_stop_token(); }
    std::thread::id get_id() const noexcept { return thread_.get_id(); }

  private:
    std::string name_;
    std::jthread thread_;
};

}  // namespace vyn::runtime
