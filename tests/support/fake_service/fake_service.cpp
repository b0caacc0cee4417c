/*
 * Runs the fake HTTP service as a child process and talks to it over loopback. Starting on the lab
 * port first takes a machine-wide file lock, then writes the tenant fixture, launches the service
 * and reads the port it really listens on from its log. After that, everything goes through
 * request(), which opens one connection per call: log() parses the service's own record,
 * requests() filters that record, and control() posts to the scripting routes.
 */
#include "tests/support/fake_service/fake_service.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <fmt/format.h>

#include <regex>
#include <thread>

#include "tests/support/loopback_client.hpp"

namespace vyn::test {

using namespace std::chrono_literals;

namespace {

constexpr std::uint16_t kLabPort = 3410;

// One service on the lab port per machine: an exclusive lock on a file named for it.
std::expected<std::shared_ptr<OwnedFd>, std::string> take_port(std::chrono::milliseconds wait) {
    // Only the lock on this file matters, not its existence: the file stays behind after a run and
    // is simply opened again.
    const auto path = fmt::format("/tmp/vyn-lab-service-{}.lock", kLabPort);
    // The lock belongs to the open descriptor and goes when that is closed. O_CLOEXEC keeps it out
    // of programs executed later, which could otherwise hold the lock after this process has let
    // go.
    auto fd = std::make_shared<OwnedFd>(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (fd->get() < 0) return std::unexpected("cannot open " + path);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // Tried without blocking so that the deadline can be checked between attempts. The first
    // attempt comes before any check, so a free lock is taken even with a wait of zero.
    while (::flock(fd->get(), LOCK_EX | LOCK_NB) != 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return std::unexpected(fmt::format("another test kept the lab service port {} past the wait", kLabPort));
        std::this_thread::sleep_for(200ms);
    }
    return fd;
}

}  // namespace

std::expected<FakeService, std::string> FakeService::start(const nlohmann::json& tenant, Port port,
                                                           std::chrono::milliseconds wait) {
    // Stays null for any free port, where nothing is shared between processes. Declared before the
    // folder and the process, it is released after them on an early return as well.
    std::shared_ptr<OwnedFd> lock;
    if (port == Port::lab) {
        auto taken = take_port(wait);
        if (!taken) return std::unexpected(taken.error());
        lock = std::move(*taken);
    }
    auto dir = TempDir::make("fake-service");
    if (!dir) return std::unexpected(dir.error());
    if (auto written = dir->write_file("tenant.json", tenant.dump(2)); !written)
        return std::unexpected(written.error());
    // Checked only once the lock is held: before that, the listener could be another test's
    // service that is about to end. With the lock in hand, an answer on the port means a program
    // that does not take part in the locking.
    if (port == Port::lab && tcp_accepts(kLabPort))
        return std::unexpected(fmt::format("127.0.0.1:{} is taken by a program outside the tests", kLabPort));
    auto process = PeerProcess::spawn({.name = "fake service",
                                       .argv = {VYN_NODE, VYN_FAKE_SERVICE_MAIN, "--port",
                                                port == Port::lab ? std::to_string(kLabPort) : "0",
                                                "--fixture", dir->path().string()},
                                       .work_dir = dir->path(),
                                       .log_file = dir->file("service.log"),
                                       .env = {}});
    if (!process) return std::unexpected(process.error());
    if (auto up = process->wait_for_log("fake service listening on", 30s); !up) return std::unexpected(up.error());
    // The match keeps iterators into the searched text, so the log is held in a named variable
    // that outlives it.
    std::smatch found;
    const auto log = process->log();
    if (!std::regex_search(log, found, std::regex(R"(listening on http://127\.0\.0\.1:(\d+))")))
        return std::unexpected(process->failure_text("printed no port"));
    // With port 0 the system picks the number, so the log is the only source for it; the lab port
    // takes the same path.
    const auto listening = static_cast<std::uint16_t>(std::stoi(found[1].str()));
    return FakeService(std::move(lock), std::move(*dir), std::move(*process), listening);
}

std::string FakeService::url() const { return "http://" + host(); }

std::string FakeService::host() const { return fmt::format("127.0.0.1:{}", port_); }

std::expected<std::string, std::string> FakeService::request(std::string_view method, std::string_view path,
                                                             std::string_view json_body) const {
    // Content-Length is the body's size in bytes, 0 for a call without one. Connection: close is
    // what lets the end of the stream mark the end of the answer.
    const auto message = fmt::format(
        "{} {} HTTP/1.1\r\nHost: {}\r\nConnection: close\r\nContent-Type: application/json\r\n"
        "Content-Length: {}\r\n\r\n{}",
        method, path, host(), json_body.size(), json_body);
    // The service closes the connection after its answer: read until then.
    auto reply = tcp_exchange(port_, message, "\x01 never \x01", 10s);
    if (!reply) return std::unexpected(reply.error());
    const auto head_end = reply->find("\r\n\r\n");
    // Accepts any 2xx status. Otherwise the error carries the status line alone, as in "GET /x:
    // HTTP/1.1 404 Not Found".
    if (reply->rfind("HTTP/1.1 2", 0) != 0 || head_end == std::string::npos)
        return std::unexpected(fmt::format("{} {}: {}", method, path, reply->substr(0, reply->find("\r\n"))));
    auto body = reply->substr(head_end + 4);
    // A chunked answer carries one chunk here: drop its size line and the terminator.
    if (reply->substr(0, head_end).find("chunked") != std::string::npos) {
        const auto line_end = body.find("\r\n");
        // The size is hexadecimal. For "5\r\nhello\r\n0\r\n\r\n" line_end is 1 and size 5, so the
        // 5 characters from position 3, "hello", are kept.
        const auto size = std::stoul(body.substr(0, line_end), nullptr, 16);
        body = body.substr(line_end + 2, size);
    }
    return body;
}

std::expected<nlohmann::json, std::string> FakeService::log() const {
    auto body = request("GET", "/__control/log");
    if (!body) return std::unexpected(body.error());
    // Parsing with exceptions turned off yields a discarded value for bad input, which becomes an
    // error quoting the first 200 characters of the answer.
    auto parsed = nlohmann::json::parse(*body, nullptr, false);
    if (parsed.is_discarded()) return std::unexpected("the request log is not JSON: " + body->substr(0, 200));
    return parsed;
}

std::expected<std::vector<ServiceRequest>, std::string> FakeService::requests(std::string_view method,
                                                                             std::string_view path) const {
    auto all = log();
    if (!all) return std::unexpected(all.error());
    std::vector<ServiceRequest> found;
    // Takes a bare array or an object holding one under "requests"; an object without that key
    // gives an empty result, not an error. Both branches produce a temporary, which the const
    // reference keeps alive through the loop.
    const auto& entries = all->is_array() ? *all : all->value("requests", nlohmann::json::array());
    for (const auto& entry : entries) {
        // Both comparisons are exact and case-sensitive. An entry lacking a field compares as an
        // empty string.
        if (entry.value("method", "") == method && entry.value("path", "") == path) found.push_back(entry);
    }
    return found;
}

// Success means a 2xx status; the text of the answer is dropped.
std::expected<void, std::string> FakeService::control(std::string_view what, const nlohmann::json& body) const {
    auto done = request("POST", fmt::format("/__control/{}", what), body.dump());
    if (!done) return std::unexpected(done.error());
    return {};
}

}  // namespace vyn::test
