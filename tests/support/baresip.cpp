/*
 * Runs a baresip process as a SIP peer for tests and controls it over its ctrl_tcp connection,
 * which carries JSON messages framed as netstrings. Baresip::start writes a configuration with
 * fresh ports, spawns the process, waits until it is ready and connects, trying again if a port
 * was taken. Afterwards command and wait_event both draw on read_message, which keeps unfinished
 * input in pending_. Events that arrive while something else is awaited go to unclaimed_, so a
 * later wait_event still finds them, and events_ keeps a record of every event read. The object
 * owns the control socket and passes it on when moved.
 */
#include "tests/support/baresip.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "tests/support/free_port.hpp"
#include "tests/support/loopback_client.hpp"

namespace vyn::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* module_path = "/usr/lib/baresip/modules";

// Its calls' RTP and RTCP ports: a leased run, since its own default range (1024-49152)
// covers the numbers other tests lease and would take one of them from a peer about to
// bind it. Each call takes an even port and the odd one above it.
constexpr int kMediaPorts = 20;

std::string configuration(const BaresipOptions& options, std::uint16_t sip_port,
                          std::uint16_t control_port, std::uint16_t media_port) {
    std::string text = fmt::format(R"(poll_method		epoll
sip_listen		{5}:{0}
net_interface		{5}
rtp_ports		{6}-{7}
dns_server		127.0.0.1:53
audio_player		{2}
audio_alert		{2}
audio_source		{3}
module_path		{4}
module_app		account.so
module_app		contact.so
module_app		menu.so
module_app		ctrl_tcp.so
ctrl_tcp_listen		127.0.0.1:{1}
)",
                                   sip_port, control_port, options.audio_player,
                                   options.audio_source, module_path, options.address, media_port,
                                   media_port + kMediaPorts - 1);
    // The tone generator only produces 48 kHz stereo; baresip resamples for the codec.
    if (options.audio_source.starts_with("ausine"))
        text += "ausrc_srate\t\t48000\nausrc_channels\t\t2\n";
    for (const auto& codec : options.codecs) text += "module\t\t\t" + codec + "\n";
    for (const auto* module : {"ausine.so", "aubridge.so", "aufile.so"})
        text += fmt::format("module\t\t\t{}\n", module);
    // Taken over as they are, one per line, after all the generated settings.
    for (const auto& line : options.extra_config) text += line + "\n";
    return text;
}

std::string account_line(const BaresipOptions& options, std::uint16_t sip_port) {
    std::string line;
    if (options.registrar.empty()) {
        line = fmt::format("<sip:{}@{}:{}>;regint=0", options.user, options.address, sip_port);
    } else {
        line = fmt::format("<sip:{}@{}>;regint=300", options.user, options.registrar);
        if (!options.password.empty()) line += ";auth_pass=" + options.password;
    }
    line += ";answermode=" + options.answer_mode;
    line += options.extra_account_params;
    return line + "\n";
}

// Makes one attempt and returns -1 on failure, so that start can poll it until baresip listens. A
// failed attempt closes its own socket; on success the caller owns the descriptor. SOCK_CLOEXEC
// keeps it from leaking into programs started later.
int connect_control(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The length counts bytes, not characters: {"a":1} becomes 7:{"a":1}, with the comma as part of
// the frame.
std::string netstring(const std::string& text) {
    return std::to_string(text.size()) + ":" + text + ",";
}

}  // namespace

std::expected<Baresip, std::string> Baresip::start(BaresipOptions options) {
    if (options.answer_mode != "auto" && options.answer_mode != "manual") {
        return std::unexpected("baresip: answer_mode must be auto or manual");
    }
    if (!options.registrar.empty() && !options.registrar.starts_with(options.address)) {
        return std::unexpected("baresip: registrar " + options.registrar + " is not on " + options.address);
    }
    auto dir = TempDir::make("baresip");
    if (!dir) return std::unexpected(dir.error());
    if (auto written = dir->write_file("contacts", ""); !written)
        return std::unexpected(written.error());

    std::string last_failure;
    // A leased port can still be taken before baresip binds it, so each attempt leases new ones
    // and rewrites the config and accounts files.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Its SIP stack also opens a TLS listener on the next port up.
        auto sip_port = free_port(2);
        if (!sip_port) return std::unexpected(sip_port.error());
        auto control_port = free_port();
        if (!control_port) return std::unexpected(control_port.error());
        // One more than it uses, so that the run can start on an even number.
        auto media_run = free_port(kMediaPorts + 1);
        if (!media_run) return std::unexpected(media_run.error());
        // Rounds up to an even number: 40001 gives 40002 and 40000 stays. From 40002 the last port
        // used is 40021, which is also the last of the 21 leased from 40001.
        const auto media_port = static_cast<std::uint16_t>((*media_run + 1) & ~1U);
        if (auto written = dir->write_file(
                "config", configuration(options, *sip_port, *control_port, media_port));
            !written) {
            return std::unexpected(written.error());
        }
        // A registering account is added over the control connection once it is up, so
        // that the test sees its REGISTER_OK event.
        const std::string account = account_line(options, *sip_port);
        if (auto written = dir->write_file("accounts", options.registrar.empty() ? account : "");
            !written) {
            return std::unexpected(written.error());
        }
        auto process = PeerProcess::spawn(PeerCommand{
            .name = "baresip",
            .argv = {"baresip", "-f", dir->path().string()},
            .work_dir = dir->path(),
            .log_file = dir->file("baresip.log"),
            .env = {{"HOME", dir->path().string()}},
        });
        if (!process) return std::unexpected(process.error());
        auto ready = process->wait_for_log("baresip is ready.", 10000ms);
        int control = -1;
        // The ready line does not prove that every port was bound, so the log is searched too.
        // Turning ready into an error sends this case down the retry path.
        if (ready && process->log().find("Address already in use") != std::string::npos) {
            ready = std::unexpected(process->failure_text("could not bind a port"));
        }
        if (ready) {
            ready = process->wait_until(
                [&] {
                    // Each failed try leaves control at -1, so there is nothing to close if the
                    // wait times out.
                    control = connect_control(*control_port);
                    return control >= 0;
                },
                5000ms, "accepting the ctrl_tcp connection");
        }
        if (ready) {
            // The directory, process and options are moved out here, so every path below must
            // return; another attempt would find them empty. The new object also owns the control
            // socket and closes it on the error returns.
            Baresip baresip(std::move(*dir), std::move(*process), std::move(options), *sip_port,
                            control);
            if (!baresip.options_.registrar.empty()) {
                // The account line ends in a newline for the accounts file, which is cut off for
                // the command. Events that arrive before the response are kept for wait_event.
                auto added = baresip.command("uanew", account.substr(0, account.size() - 1));
                if (!added) return std::unexpected(added.error());
                if (!added->value("ok", false)) {
                    return std::unexpected(
                        baresip.process_.failure_text("refused its account: " + added->dump()));
                }
            }
            return baresip;
        }
        last_failure = ready.error();
        process->stop();
        // Other failures would come back with new ports as well, so just a port conflict is worth
        // another attempt.
        if (process->log().find("in use") == std::string::npos) break;
    }
    return std::unexpected(last_failure);
}

Baresip::Baresip(Baresip&& other) noexcept
    : dir_(std::move(other.dir_)),
      process_(std::move(other.process_)),
      options_(std::move(other.options_)),
      sip_port_(other.sip_port_),
      control_fd_(std::exchange(other.control_fd_, -1)),
      pending_(std::move(other.pending_)),
      events_(std::move(other.events_)),
      unclaimed_(std::move(other.unclaimed_)),
      next_token_(other.next_token_) {}

Baresip& Baresip::operator=(Baresip&& other) noexcept {
    // Without this check a self-move would close the socket that is still in use.
    if (this != &other) {
        if (control_fd_ >= 0) ::close(control_fd_);
        // The process is replaced before the directory because the old one works, and logs, in the
        // old directory.
        process_ = std::move(other.process_);
        dir_ = std::move(other.dir_);
        options_ = std::move(other.options_);
        sip_port_ = other.sip_port_;
        control_fd_ = std::exchange(other.control_fd_, -1);
        pending_ = std::move(other.pending_);
        events_ = std::move(other.events_);
        unclaimed_ = std::move(other.unclaimed_);
        next_token_ = other.next_token_;
    }
    return *this;
}

Baresip::~Baresip() {
    if (control_fd_ >= 0) ::close(control_fd_);
}

// Reaches this peer directly at its own SIP port, with or without a registrar.
std::string Baresip::contact_uri() const {
    return fmt::format("sip:{}@{}:{}", options_.user, options_.address, sip_port_);
}

// Messages already in pending_ are returned before the clock is looked at, so even a zero timeout
// delivers them. The socket is read just when no whole message is buffered.
std::expected<nlohmann::json, std::string> Baresip::read_message(
    std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const auto colon = pending_.find(':');
        if (colon != std::string::npos) {
            std::size_t length = 0;
            try {
                length = std::stoul(pending_.substr(0, colon));
            } catch (const std::exception&) {
                return std::unexpected("baresip ctrl_tcp: bad netstring \"" + pending_ + "\"");
            }
            // For pending_ holding 7:{"a":1},5: the colon is at 1 and the frame needs 1 + 1 + 7 +
            // 1 = 10 bytes. The body is the 7 bytes from position 2, and 5: stays as the start of
            // the next message. With fewer bytes the loop goes on to read more.
            if (pending_.size() >= colon + 1 + length + 1) {
                const std::string body = pending_.substr(colon + 1, length);
                pending_.erase(0, colon + 1 + length + 1);
                // Exceptions are switched off, so bad JSON comes back as a discarded value. The
                // frame has already been removed, so the next call goes on with the message after
                // it.
                auto message = nlohmann::json::parse(body, nullptr, false);
                if (message.is_discarded())
                    return std::unexpected("baresip ctrl_tcp: not JSON: " + body);
                return message;
            }
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd entry{control_fd_, POLLIN, 0};
        // Once the time is up poll is skipped and 0 stands for a timeout. A signal merely restarts
        // the loop, which works out the remaining time afresh.
        const int ready = left.count() > 0 ? ::poll(&entry, 1, static_cast<int>(left.count())) : 0;
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0)
            return std::unexpected("baresip ctrl_tcp: nothing within " +
                                   std::to_string(timeout.count()) + " ms");
        std::array<char, 4096> buffer{};
        const auto received = ::recv(control_fd_, buffer.data(), buffer.size(), 0);
        // Zero means that baresip closed the connection, and a receive error is reported in the
        // same way.
        if (received <= 0) return std::unexpected("baresip ctrl_tcp: connection closed");
        pending_.append(buffer.data(), static_cast<std::size_t>(received));
    }
}

std::expected<nlohmann::json, std::string> Baresip::command(const std::string& name,
                                                            const std::string& params,
                                                            std::chrono::milliseconds timeout) {
    if (control_fd_ < 0) return std::unexpected("baresip: no control connection");
    // Each command has its own token, so a late response to one that timed out is not taken for
    // the answer to this one.
    const std::string token = std::to_string(next_token_++);
    nlohmann::json request = {{"command", name}, {"token", token}};
    if (!params.empty()) request["params"] = params;
    const std::string wire = netstring(request.dump());
    // MSG_NOSIGNAL turns writing to a closed connection into an error instead of a SIGPIPE that
    // would end the test program. A partial send counts as a failure too.
    if (::send(control_fd_, wire.data(), wire.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(wire.size())) {
        return std::unexpected(std::string("baresip ctrl_tcp: send failed: ") +
                               std::strerror(errno));
    }
    // One deadline covers all the messages read here, so a stream of events cannot stretch the
    // timeout.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        auto message = read_message(std::max(left, std::chrono::milliseconds(0)));
        if (!message)
            return std::unexpected(
                process_.failure_text("command " + name + ": " + message.error()));
        if (message->value("response", false) && message->value("token", std::string()) == token) {
            return *message;
        }
        if (message->value("event", false)) {
            // Copied into the record first, then moved, since the event is needed in both lists.
            events_.push_back(*message);
            unclaimed_.push_back(std::move(*message));
        }
    }
}

std::expected<nlohmann::json, std::string> Baresip::wait_event(const std::string& type,
                                                               std::chrono::milliseconds timeout) {
    // Searches the oldest first and removes what it returns, so each event is handed out once: two
    // waits for the same type need two events. These are already in events_ and are not recorded
    // again.
    for (auto event = unclaimed_.begin(); event != unclaimed_.end(); ++event) {
        if (event->value("type", std::string()) == type) {
            // Must be moved out before erase destroys the element.
            auto found = std::move(*event);
            unclaimed_.erase(event);
            return found;
        }
    }
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        auto message = read_message(std::max(left, std::chrono::milliseconds(0)));
        if (!message)
            return std::unexpected(
                process_.failure_text("waiting for event " + type + ": " + message.error()));
        if (!message->value("event", false)) continue;
        events_.push_back(*message);
        if (message->value("type", std::string()) == type) return *message;
        // Events of other types are kept, so tests may wait for them in a different order from
        // their arrival.
        unclaimed_.push_back(std::move(*message));
    }
}

}  // namespace vyn::test
