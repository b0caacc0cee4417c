#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vyn::test {

// One request as the loopback server read it off the wire.
struct ReceivedRequest {
    std::string method{};
    std::string target{};  // exactly as sent: "/api/x?y"
    std::vector<std::pair<std::string, std::string>> headers{};
    std::string body{};

    // First value of a header, names compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

struct ServerResponse {
    int status = 200;
    std::string reason = "OK";
    std::vector<std::pair<std::string, std::string>> headers{};  // sent as given
    std::string body{};
    // Informational responses sent first, each as its raw head ("HTTP/1.1 100 Continue\r\nX: y\r\n\r\n").
    std::vector<std::string> interim{};
    // Held back for this long after the head, before the body.
    std::chrono::milliseconds body_delay{0};
};

using RequestHandler = std::function<ServerResponse(const ReceivedRequest&)>;

// A small HTTP/1.1 server on 127.0.0.1 with a free port, plain or over TLS, one thread
// per connection and one request per connection unless kept alive (Content-Length
// bodies only). Records
// every request. Stops with the object.
class HttpServer {
  public:
    struct Tls {
        std::filesystem::path cert;
        std::filesystem::path key;
    };
    // With `keep_alive` a connection serves requests until the client closes it.
    static std::expected<std::unique_ptr<HttpServer>, std::string> start(RequestHandler handler,
                                                                         std::optional<Tls> tls = std::nullopt,
                                                                         bool keep_alive = false);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:PORT" or "https://localhost:PORT" (the test certificate's name).
    std::string base() const;
    std::vector<ReceivedRequest> requests() const;

  private:
    struct State;
    HttpServer() = default;
    std::shared_ptr<State> state_;
    std::uint16_t port_ = 0;
    bool tls_ = false;
};

}  // namespace vyn::test
