/*
 * Runs a loopback HTTP/1.1 server inside the test process. An acceptor thread polls the listener
 * and gives each accepted socket a thread of its own, which does the TLS handshake if there is a
 * context, parses a request, records it, calls the handler and writes the response. These threads
 * share one State: its mutex guards the recorded requests and the thread list, and the atomic
 * stopping flag ends the loops. The handler runs outside the mutex on connection threads, so
 * several connections can be in it at once.
 */
#include "tests/support/http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "core/runtime/ascii_text.hpp"

namespace vyn::test {
namespace {

// A client that stops reading (a download cut at its size cap, say) closes the connection
// while the body is still being written: TLS writes through plain write(), which would end
// the whole test process with SIGPIPE. Blocked on the writing thread, the write fails instead.
void block_broken_pipe_signal() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

// Reads and writes one accepted connection, through TLS when there is a session.
class Connection {
  public:
    // Takes over the descriptor and the session; a null ssl means plain TCP.
    Connection(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
    ~Connection() {
        if (ssl_) {
            SSL_shutdown(ssl_);
            // SSL_set_fd leaves the descriptor with its caller, so SSL_free does not close it and
            // the close below is still needed.
            SSL_free(ssl_);
        }
        ::close(fd_);
    }
    // Zero and negative results both mean that no more data will come; read_request() treats them
    // alike.
    long read(char* buffer, std::size_t size) {
        if (ssl_) return SSL_read(ssl_, buffer, static_cast<int>(size));
        return ::recv(fd_, buffer, size, 0);
    }
    bool write(std::string_view bytes) {
        // A send may take only part of the bytes: if 4 of 10 go out, the view shrinks to the other
        // 6 and the loop goes on.
        while (!bytes.empty()) {
            const long n = ssl_ ? SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()))
                                : ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

  private:
    int fd_;
    SSL* ssl_;
};

std::optional<ReceivedRequest> read_request(Connection& connection) {
    std::string data;
    char buffer[8192];
    std::size_t head_end = std::string::npos;
    // The search covers all the data after each read, so a blank line split across two reads is
    // still found.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        const long n = connection.read(buffer, sizeof buffer);
        if (n <= 0) return std::nullopt;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    ReceivedRequest request;
    std::string_view head(data.data(), head_end);
    const auto line_end = head.find("\r\n");
    std::string_view line = head.substr(0, line_end);
    const auto space1 = line.find(' ');
    // The target is what lies between the first and the last space: "GET /a HTTP/1.1" gives 3 and
    // 6, hence "/a". With a single space both searches meet at the same place and the request is
    // refused.
    const auto space2 = line.rfind(' ');
    if (space1 == std::string_view::npos || space2 == space1) return std::nullopt;
    request.method = line.substr(0, space1);
    request.target = line.substr(space1 + 1, space2 - space1 - 1);
    std::size_t at = line_end == std::string_view::npos ? head.size() : line_end + 2;
    while (at < head.size()) {
        auto end = head.find("\r\n", at);
        // The head was cut before its blank line, so the last header has no line end of its own
        // and runs to the end of the head.
        if (end == std::string_view::npos) end = head.size();
        std::string_view header = head.substr(at, end - at);
        if (auto colon = header.find(':'); colon != std::string_view::npos) {
            std::string_view value = header.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            request.headers.emplace_back(std::string(header.substr(0, colon)), std::string(value));
        }
        at = end + 2;
    }
    std::size_t length = 0;
    if (auto text = request.header("content-length")) length = std::stoul(*text);
    // The read that completed the head may have brought body bytes along; only the rest up to
    // Content-Length is still to be read.
    request.body = data.substr(head_end + 4);
    while (request.body.size() < length) {
        const long n = connection.read(buffer, sizeof buffer);
        if (n <= 0) return std::nullopt;
        request.body.append(buffer, static_cast<std::size_t>(n));
    }
    return request;
}

}  // namespace

std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (runtime::ascii_iequals(key, name)) return value;
    return std::nullopt;
}

struct HttpServer::State {
    RequestHandler handler;
    bool keep_alive = false;
    SSL_CTX* ctx = nullptr;
    int listener = -1;
    // Set by the destructor and read without the mutex by the acceptor and the connection threads.
    std::atomic<bool> stopping{false};
    mutable std::mutex mutex;
    std::vector<ReceivedRequest> requests;
    std::vector<std::thread> threads;  // guarded by mutex
    std::thread acceptor;

    // Owns fd from here on. Until a Connection exists, a failed handshake has to free the session
    // and close the socket itself.
    void serve(int fd) {
        SSL* ssl = nullptr;
        if (ctx) {
            ssl = SSL_new(ctx);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) != 1) {
                SSL_free(ssl);
                ::close(fd);
                return;
            }
        }
        Connection connection(fd, ssl);
        // keep_alive is tested after an answer, so without it the loop ends after one request.
        while (!stopping && answer_one(connection, fd) && keep_alive) {
        }
    }

    // Returns false when the connection is finished: no complete request came, a write failed, or
    // the client closed during the delay.
    bool answer_one(Connection& connection, int fd) {
        auto request = read_request(connection);
        if (!request) return false;
        {
            // Recorded before the handler runs, so a test that has its response also finds the
            // request in requests(). The lock ends here, which lets a handler call requests()
            // without deadlock.
            std::lock_guard lock(mutex);
            requests.push_back(*request);
        }
        const ServerResponse response = handler(*request);
        for (const auto& interim : response.interim)
            if (!connection.write(interim)) return false;
        std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
        for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
        // The length is taken from the body here, so a handler need not set the header.
        head += "Content-Length: " + std::to_string(response.body.size()) +
                (keep_alive ? "\r\n\r\n" : "\r\nConnection: close\r\n\r\n");
        // Head and body in one write: two small writes would meet the client's delayed ACK.
        if (response.body_delay.count() == 0) return connection.write(head + response.body);
        if (!connection.write(head)) return false;
        {
            // Held until the client gives up (it closes) or the delay ends.
            const auto until = std::chrono::steady_clock::now() + response.body_delay;
            while (!stopping && std::chrono::steady_clock::now() < until) {
                pollfd p{fd, POLLIN, 0};
                // Waiting in steps of at most 20 ms lets the loop notice stopping and the
                // deadline.
                if (::poll(&p, 1, 20) > 0) {
                    char probe;
                    // Peeking leaves pending bytes in the socket for the next real read; a result
                    // of 0 means the client has closed.
                    if (::recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT) == 0) return false;
                }
            }
        }
        return connection.write(response.body);
    }

    void accept_loop() {
        while (!stopping) {
            pollfd p{listener, POLLIN, 0};
            // The timeout brings the loop back to the stopping flag even when nobody connects.
            if (::poll(&p, 1, 50) <= 0) continue;
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::lock_guard lock(mutex);
            threads.emplace_back([this, fd] {
                // The signal mask belongs to a thread, so it is set inside the new one.
                block_broken_pipe_signal();
                serve(fd);
            });
        }
    }
};

// The socket is already listening when this returns, so a client can connect at once. State has no
// destructor for its raw handles, so each failure path releases what was opened before it.
std::expected<std::unique_ptr<HttpServer>, std::string> HttpServer::start(RequestHandler handler,
                                                                          std::optional<Tls> tls, bool keep_alive) {
    auto state = std::make_shared<State>();
    state->handler = std::move(handler);
    state->keep_alive = keep_alive;
    if (tls) {
        state->ctx = SSL_CTX_new(TLS_server_method());
        if (!state->ctx || SSL_CTX_use_certificate_chain_file(state->ctx, tls->cert.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(state->ctx, tls->key.c_str(), SSL_FILETYPE_PEM) != 1) {
            if (state->ctx) SSL_CTX_free(state->ctx);
            return std::unexpected(std::string("http server: cannot load the TLS certificate"));
        }
    }
    state->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; getsockname() below writes the chosen one back
    // into address.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (state->listener < 0 || ::bind(state->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(state->listener, 64) != 0 ||
        ::getsockname(state->listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (state->listener >= 0) ::close(state->listener);
        if (state->ctx) SSL_CTX_free(state->ctx);
        return std::unexpected(std::string("http server: cannot listen on 127.0.0.1"));
    }
    std::unique_ptr<HttpServer> server(new HttpServer());
    server->port_ = ntohs(address.sin_port);
    server->tls_ = tls.has_value();
    // The raw pointer stays valid when the shared_ptr moves into the server, and the destructor
    // joins this thread before State goes.
    state->acceptor = std::thread([raw = state.get()] { raw->accept_loop(); });
    server->state_ = std::move(state);
    return server;
}

HttpServer::~HttpServer() {
    if (!state_) return;
    state_->stopping = true;
    // Once the acceptor is joined, no thread can be added and the list taken below is complete.
    state_->acceptor.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(state_->mutex);
        // Joined outside the lock, since a connection thread needs the same mutex to record its
        // request.
        threads.swap(state_->threads);
    }
    for (auto& t : threads) t.join();
    ::close(state_->listener);
    if (state_->ctx) SSL_CTX_free(state_->ctx);
}

std::string HttpServer::base() const {
    return (tls_ ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port_);
}

std::vector<ReceivedRequest> HttpServer::requests() const {
    // Copied under the lock, because connection threads may still be appending.
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

}  // namespace vyn::test
