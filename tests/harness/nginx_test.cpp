/*
 * Checks the nginx wrapper's access log by sending raw HTTPS requests and comparing the parsed log
 * entries with the rows that produced them.
 */
#include "tests/support/nginx.hpp"

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/loopback_client.hpp"

namespace vyn::test {
namespace {

// The access log tells the client-id lines of each request apart, whatever their case,
// so a test can show that a client sent the header once.
TEST(Nginx, LogsRangeStatusAndEachClientIdLine) {
    auto nginx = Nginx::start();
    ASSERT_TRUE(nginx) << nginx.error();
    // The temporary stream closes at the end of this statement, so all ten bytes are on disk
    // before the first request.
    std::ofstream(nginx->root() / "a.bin") << "0123456789";
    struct Row {
        const char* headers;
        const char* range;
        int status;
        const char* client_id;
        int client_id_lines;
    };
    // The last row sends the header twice in different case, plus a longer name that must not
    // count, giving 2 lines.
    const Row rows[] = {
        {"", "-", 200, "-", 0},
        {"X-Tovra-Client-Id: abc\r\nRange: bytes=4-\r\n", "bytes=4-", 206, "abc", 1},
        {"x-tovra-client-id: abc\r\nX-TOVRA-CLIENT-ID: abc\r\nX-Tovra-Client-Idx: y\r\n", "-", 200, "abc", 2},
    };
    for (const auto& row : rows) {
        const std::string request =
            std::string("GET /a.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n") + row.headers + "\r\n";
        // Requests go one after another, which lets entry i of the log be matched with row i.
        auto exchange = tls_exchange(nginx->port(), nginx->tls_files().ca_cert, request, "\r\n\r\n");
        ASSERT_TRUE(exchange) << exchange.error();
    }
    // nginx logs a request when it has ended.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waits at most 20 seconds. If entries are still absent, the size check below fails and prints
    // the raw log.
    while (nginx->requests().size() < std::size(rows) && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto logged = nginx->requests();
    ASSERT_EQ(logged.size(), std::size(rows)) << nginx->access_log();
    for (std::size_t i = 0; i < logged.size(); ++i) {
        EXPECT_EQ(logged[i].request, "GET /a.bin HTTP/1.1") << i;
        EXPECT_EQ(logged[i].range, rows[i].range) << i;
        EXPECT_EQ(logged[i].status, rows[i].status) << i;
        EXPECT_EQ(logged[i].client_id, rows[i].client_id) << i;
        EXPECT_EQ(logged[i].client_id_lines, rows[i].client_id_lines) << i;
    }
}

}  // namespace
}  // namespace vyn::test
