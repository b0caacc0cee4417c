#include "desktop/http/http_client.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/runtime/env.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_pki.hpp"
#include "tests/support/tinyproxy.hpp"

namespace vyn::desktop::http {
namespace {

using namespace std::chrono_literals;
using test::HttpServer;
using test::ReceivedRequest;
using test::ServerResponse;

ServerResponse redirect(int status, const std::string& location) {
    return {status, "Moved", {{"Location", location}, {"X-Hop", std::to_string(status)}}, "moved"};
}

// The final answer tells what the last hop received.
ServerResponse echo(const ReceivedRequest& request) {
    return {200, "OK", {{"X-Final", "yes"}}, request.method + " " + request.body};
}

class HttpClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto other = HttpServer::start(echo);
        ASSERT_TRUE(other) << other.error();
        other_ = std::move(*other);
        auto server = HttpServer::start([this](const ReceivedRequest& r) { return respond(r); });
        ASSERT_TRUE(server) << server.error();
        server_ = std::move(*server);
    }

    ServerResponse respond(const ReceivedRequest& request) {
        const std::string& t = request.target;
        if (t.starts_with("/loop/")) return redirect(302, "/loop/" + std::to_string(std::stoi(t.substr(6)) + 1));
        if (t.starts_with("/chain/")) {
            const int left = std::stoi(t.substr(7));
            return left == 0 ? echo(request) : redirect(302, "/chain/" + std::to_string(left - 1));
        }
        if (t.starts_with("/to-other/")) return redirect(std::stoi(t.substr(10)), other_->base() + "/api/final");
        if (t.starts_with("/status/")) return redirect(std::stoi(t.substr(8)), "/final");
        if (t == "/to-ftp") return redirect(302, "ftp://127.0.0.1/x");
        if (t == "/interim")
            return {200, "OK", {{"X-Final", "yes"}}, "", {"HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n"}};
        if (t == "/slow-body") return {200, "OK", {}, "late", {}, 5s};
        return echo(request);
    }

    HttpRequest get(std::string path) { return {"GET", server_->base() + path, {}, std::nullopt}; }

    runtime::MapEnv env_;
    runtime::ScopedEnv scoped_env_{env_};
    std::unique_ptr<HttpServer> other_;
    std::unique_ptr<HttpServer> server_;
};

TEST_F(HttpClientTest, OnlyTheFinalResponsesHeadersAreKept) {
    for (const char* path : {"/status/302", "/interim"}) {
        auto response = send_http_request(get(path));
        ASSERT_TRUE(response) << response.error();
        EXPECT_EQ(response->status, 200);
        for (const auto& [name, value] : response->headers) {
            EXPECT_NE(name, "X-Hop") << path;
            EXPECT_NE(name, "Location") << path;
            EXPECT_NE(name, "X-Interim") << path;
        }
        EXPECT_EQ(response->headers.front(), (std::pair<std::string, std::string>{"X-Final", "yes"})) << path;
    }
}

TEST_F(HttpClientTest, TenRedirectsAreFollowedAndTheEleventhIsAnError) {
    auto ten = send_http_request(get("/chain/10"));
    ASSERT_TRUE(ten) << ten.error();
    EXPECT_EQ(ten->status, 200);

    auto eleven = send_http_request(get("/loop/0"));
    ASSERT_FALSE(eleven);
    EXPECT_EQ(eleven.error(), "error following redirect for url (" + server_->base() + "/loop/10)");
    EXPECT_EQ(server_->requests().size(), 11u + 11u);

    auto ftp = send_http_request(get("/to-ftp"));
    ASSERT_FALSE(ftp);
    EXPECT_EQ(ftp.error(), "error following redirect for url (" + server_->base() + "/to-ftp)");
}

TEST_F(HttpClientTest, RedirectStatusDecidesMethodAndBody) {
    struct Case {
        int status;
        std::string method;
        std::string seen;
    };
    const std::vector<Case> cases{
        {301, "POST", "GET "}, {302, "POST", "GET "}, {303, "POST", "GET "}, {303, "PUT", "GET "},
        {307, "POST", "POST payload"}, {308, "POST", "POST payload"}, {302, "PUT", "PUT payload"},
    };
    for (const auto& c : cases) {
        auto response = send_http_request({c.method, server_->base() + "/status/" + std::to_string(c.status), {}, "payload"});
        ASSERT_TRUE(response) << response.error();
        EXPECT_EQ(response->body, c.seen) << c.status << " " << c.method;
    }
}

TEST_F(HttpClientTest, CredentialsStayWithTheirOrigin) {
    const HeaderList headers{{"Authorization", "Bearer secret"}, {"Cookie", "s=1"}, {"X-Plain", "p"}};
    // Another port is another origin.
    ASSERT_TRUE(send_http_request({"GET", server_->base() + "/to-other/302", headers, std::nullopt}));
    const auto at_other = other_->requests().back();
    EXPECT_FALSE(at_other.header("authorization"));
    EXPECT_FALSE(at_other.header("cookie"));
    EXPECT_EQ(at_other.header("x-plain"), "p");

    // The same origin keeps them.
    ASSERT_TRUE(send_http_request({"GET", server_->base() + "/status/307", headers, std::nullopt}));
    const auto same = server_->requests().back();
    EXPECT_EQ(same.target, "/final");
    EXPECT_EQ(same.header("authorization"), "Bearer secret");
    EXPECT_EQ(same.header("cookie"), "s=1");
}

TEST_F(HttpClientTest, TotalTimeOutCoversTheBody) {
    EXPECT_EQ(kHttpTotalTimeout, 30s);
    HttpRequest request = get("/slow-body");
    request.timeout = 300ms;
    auto response = send_http_request(request);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error(), "request or response body error for url (" + request.url + ")");
}

TEST_F(HttpClientTest, NothingListeningIsASendError) {
    const std::string url = "http://127.0.0.1:1/api/x";
    auto response = send_http_request({"GET", url, {}, std::nullopt});
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error(), "error sending request for url (" + url + ")");
}

TEST_F(HttpClientTest, UpperCaseHttpProxyIsUsedAndNoProxyHonoured) {
    auto proxy = test::Tinyproxy::start();
    ASSERT_TRUE(proxy) << proxy.error();
    env_.set("HTTP_PROXY", proxy->url());
    ASSERT_TRUE(send_http_request(get("/via")));
    ASSERT_TRUE(server_->requests().back().header("via"));
    EXPECT_NE(server_->requests().back().header("via")->find("tinyproxy"), std::string::npos);

    env_.set("NO_PROXY", "127.0.0.1");
    ASSERT_TRUE(send_http_request(get("/direct")));
    EXPECT_EQ(server_->requests().back().target, "/direct");
    EXPECT_FALSE(server_->requests().back().header("via"));
}

class HttpsClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto dir = test::TempDir::make("https");
        ASSERT_TRUE(dir) << dir.error();
        dir_.emplace(std::move(*dir));
        fs_ = dir_->path();
        std::filesystem::create_directories(fs_ / "server");
        std::filesystem::create_directories(fs_ / "stranger");
        auto pki = test::make_test_pki(fs_ / "server");
        ASSERT_TRUE(pki) << pki.error();
        pki_ = *pki;
        auto stranger = test::make_test_pki(fs_ / "stranger");
        ASSERT_TRUE(stranger) << stranger.error();
        stranger_ca_ = stranger->ca_cert;
        auto server = HttpServer::start(echo, HttpServer::Tls{pki_.server_cert, pki_.server_key});
        ASSERT_TRUE(server) << server.error();
        server_ = std::move(*server);
    }

    std::optional<test::TempDir> dir_;
    std::filesystem::path fs_;
    test::TlsFiles pki_;
    std::filesystem::path stranger_ca_;
    runtime::MapEnv env_;
    runtime::ScopedEnv scoped_env_{env_};
    std::unique_ptr<HttpServer> server_;
};

TEST_F(HttpsClientTest, TrustsOnlyTheConfiguredCertificates) {
    const std::string url = server_->base() + "/api/x";
    env_.set("SSL_CERT_FILE", pki_.ca_cert.string());
    auto trusted = send_http_request({"GET", url, {}, std::nullopt});
    ASSERT_TRUE(trusted) << trusted.error();
    EXPECT_EQ(trusted->status, 200);

    env_.set("SSL_CERT_FILE", stranger_ca_.string());
    auto unknown = send_http_request({"GET", url, {}, std::nullopt});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "error sending request for url (" + url + ")");

    // The system's bundle does not know the test CA either.
    env_.unset("SSL_CERT_FILE");
    EXPECT_FALSE(send_http_request({"GET", url, {}, std::nullopt}));
}

}  // namespace
}  // namespace vyn::desktop::http
