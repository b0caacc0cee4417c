#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vyn::desktop::platform {

// The page's inbound cycle (poll, ringing ids, call list) asks the host every 400 ms all
// day, and at rest the answers never change. They cannot change while the call table is
// quiet (empty, or holding only ended calls whose list the inbound thread read unchanged):
// only the host's inbound thread (which takes every SIP message between commands) and a
// page's command can change it. So when the inbound thread's last cycle found the table
// quiet and no command has started since, a cycle's answers are marked settled, and the
// page answers its next cycles itself from them; the moment that stops holding, the pages
// are told to ask again.
//
// The registration status, read every second, is held the same way: the inbound thread
// takes the engine's published status each cycle, and while no command has run since, the
// host answers a page's status read from it, for the page to keep until it lapses or the
// inbound thread sees a new one.
//
// Every member may be called from any thread; the one lock is a leaf apart from the
// `tell_pages` callback, which runs under it and must only queue work (the shell's post).
class SettledCycle {
  public:
    using Token = std::uint64_t;

    // The inbound thread, around each cycle: `quiet` when the cycle succeeded and left
    // the call table quiet.
    Token cycle_started();
    void cycle_ended(Token started, bool quiet);

    // A page's command other than its reads at rest (leaves_calls_alone), from its dispatch
    // until its reply has been sent.
    void command_started();
    void command_finished();

    // At the dispatch of a page's cycle: a token while its answers cannot change.
    std::optional<Token> settled_now();
    // At its reply: the answers still hold (nothing started since the token). From then
    // on pages may keep them, and are told when they must not.
    bool keep(Token token);

    // What a read answers now, and how long a page may keep that answer: for `hold`
    // (none: until told), while each of `countdowns`' whole-second fields counts down to
    // 0 over its time.
    struct HeldAnswer {
        std::string value_json;
        std::optional<std::chrono::milliseconds> hold;
        std::vector<std::pair<std::string, std::chrono::milliseconds>> countdowns;
    };
    using HeldRead = std::function<HeldAnswer()>;

    // The inbound thread, in the cycle `started`: the registration status is the one it
    // last gave, or it moved to `read` (empty: there is none to read).
    void status_unchanged(Token started);
    void status_moved(Token started, HeldRead read);
    // At a page's status read: the settled reply to send, or none when the read must go
    // to the engine.
    std::optional<std::string> held_status_reply();

    // How pages are told to drop answers they keep; empty: nobody is told.
    void on_unsettled(std::function<void()> tell_pages);

  private:
    void unsettle();  // under mutex_

    std::mutex mutex_;
    std::uint64_t generation_ = 0;          // moves at every cycle start and command start and end
    std::optional<std::uint64_t> quiet_at_;  // a cycle that began at this generation ended quiet
    int commands_ = 0;
    std::uint64_t last_command_end_ = 0;  // the generation a command last finished at
    HeldRead status_;
    std::uint64_t status_at_ = 0;  // the cycle that last read the status
    bool pages_keep_ = false;
    std::function<void()> tell_pages_;
};

// The page's inbound cycle: the reads whose answers a settled cycle holds.
bool is_cycle_command(std::string_view name);
// The reads a page makes again and again, which cannot put a call in the table: the cycle's,
// the registration status (polled every second) and the call screen's levels and figures.
// Every other command counts as one that may.
bool leaves_calls_alone(std::string_view name);
bool is_status_read(std::string_view name);

}  // namespace vyn::desktop::platform
