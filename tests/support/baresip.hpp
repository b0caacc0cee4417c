#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/peer_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace vyn::test {

struct BaresipOptions {
    std::string user = "bob";
    // "auto" answers every incoming call at once; "manual" leaves it ringing until the
    // test sends the "accept" command.
    std::string answer_mode = "auto";
    // Where its SIP listens and what its calls announce and send from; another address than
    // 127.0.0.1 needs a private network that holds it (its control connection stays on
    // 127.0.0.1 there).
    std::string address = "127.0.0.1";
    // Register with this server ("127.0.0.1:5060", with ";transport=tcp" if wanted; on
    // `address`), using `password`; empty means no registration (calls go straight to
    // contact_uri()).
    std::string registrar{};
    std::string password{};
    // What it sends: "ausine,440" (a tone) or "aubridge,<name>" (silence / a loop of what
    // it plays on the same name). It plays to "aubridge,<name>": no sound card is used.
    std::string audio_source = "ausine,440";
    std::string audio_player = "aubridge,vyn";
    std::vector<std::string> codecs = {"g711.so"};  // module files; "opus.so" etc.
    std::vector<std::string> extra_config{};        // more "key value" config lines
    std::string extra_account_params{};             // appended to the account line
};

// baresip with its own config folder (config, accounts, contacts) in a temp folder,
// SIP on 127.0.0.1 or the address given (UDP and TCP on sip_port(); its TLS listener takes
// sip_port()+1), no sound card, and a ctrl_tcp connection for commands and events.
class Baresip {
  public:
    static std::expected<Baresip, std::string> start(BaresipOptions options = {});

    Baresip(Baresip&& other) noexcept;
    Baresip& operator=(Baresip&& other) noexcept;
    Baresip(const Baresip&) = delete;
    Baresip& operator=(const Baresip&) = delete;
    ~Baresip();

    std::uint16_t sip_port() const { return sip_port_; }
    // "sip:bob@127.0.0.1:<port>" (its address)
    std::string contact_uri() const;

    // Sends a ctrl_tcp command (e.g. "dial" "sip:alice@127.0.0.1:5070", "accept", "hangup")
    // and returns its response object ({"response":true,"ok":...,"data":...}).
    std::expected<nlohmann::json, std::string> command(const std::string& name,
                                                       const std::string& params = {},
                                                       std::chrono::milliseconds timeout = 3000ms);
    // Waits for an event whose "type" is `type` (e.g. "CALL_ESTABLISHED", "CALL_CLOSED",
    // "REGISTER_OK", "CALL_INCOMING"). Each event is handed out once: events that arrived
    // earlier and were not yet claimed are searched first.
    std::expected<nlohmann::json, std::string> wait_event(
        const std::string& type, std::chrono::milliseconds timeout = 5000ms);
    // Every event received so far, oldest first.
    const std::deque<nlohmann::json>& events() const { return events_; }

    PeerProcess& process() { return process_; }
    const TempDir& dir() const { return dir_; }

  private:
    Baresip(TempDir dir, PeerProcess process, BaresipOptions options, std::uint16_t sip_port,
            int control_fd)
        : dir_(std::move(dir)),
          process_(std::move(process)),
          options_(std::move(options)),
          sip_port_(sip_port),
          control_fd_(control_fd) {}
    // Reads one netstring message from the control connection.
    std::expected<nlohmann::json, std::string> read_message(std::chrono::milliseconds timeout);

    TempDir dir_;
    PeerProcess process_;
    BaresipOptions options_;
    std::uint16_t sip_port_ = 0;
    int control_fd_ = -1;                   // owned; moved-from objects hold -1
    std::string pending_;                   // bytes read but not yet a whole netstring
    std::deque<nlohmann::json> events_;     // every event
    std::deque<nlohmann::json> unclaimed_;  // events no wait_event has returned yet
    unsigned next_token_ = 1;
};

}  // namespace vyn::test
