// The cost of one application log line, and of the HTTP bridge's client-per-call
// against one reused libcurl connection.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>
#include <fstream>
#include <memory>

#include "core/runtime/env.hpp"
#include "desktop/http/softphone_http.hpp"
#include "desktop/logs/app_log.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_pki.hpp"

namespace {

using namespace vyn;
namespace fs = std::filesystem;

// Points HOME at a temporary folder for as long as the object lives. The order of the fields
// matters: env needs the path of dir, and scoped needs env; they are destroyed in reverse, so the
// folder goes last. The constructor logs one line because resize() throws when the log file does
// not exist.
struct LogFolder {
    LogFolder() : dir(*test::TempDir::make("bench-applog")), env{{"HOME", dir.path().string()}}, scoped(env) {
        desktop::logs::app_log("INFO", "make the folder");
    }
    fs::path file() const { return dir.path() / ".local/state/tech.tovra.softphone/logs/app.log"; }
    void resize(std::uintmax_t size) const { fs::resize_file(file(), size); }

    test::TempDir dir;
    runtime::MapEnv env;
    runtime::ScopedEnv scoped;
};

constexpr std::string_view kLine = "softphone_register: registered sip:alice@127.0.0.1 over udp in 41 ms";

void BM_AppLogLineOn1MiB(benchmark::State& state) {
    LogFolder folder;
    folder.resize(1 << 20);
    int lines = 0;
    for (auto _ : state) {
        desktop::logs::app_log("INFO", kLine);
        // Cutting the file back every 4096 lines keeps it close to 1 MiB however many iterations
        // the library picks; the text alone adds 4096 x 68 = 278,528 bytes in between. The timer
        // is stopped so that the resize is not counted.
        if (++lines % 4096 == 0) {
            state.PauseTiming();
            folder.resize(1 << 20);
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_AppLogLineOn1MiB);

void BM_AppLogLineAtRotation(benchmark::State& state) {
    LogFolder folder;
    for (auto _ : state) {
        state.PauseTiming();
        // One byte above the limit, set again before every line, so that each timed call meets a
        // file that is over it. This relies on app_log leaving a file at the same path each time.
        folder.resize(desktop::logs::kRotateAboveBytes + 1);
        state.ResumeTiming();
        desktop::logs::app_log("INFO", kLine);
    }
}
BENCHMARK(BM_AppLogLineAtRotation);

// Two TLS servers with the same certificate and answer, so the two HTTP benchmarks differ in the
// client and in the last argument of start(). SSL_CERT_FILE is only stored in env here: it takes
// effect once a caller puts a ScopedEnv over it.
struct HttpsService {
    HttpsService() : dir(*test::TempDir::make("bench-https")) {
        pki = *test::make_test_pki(dir.path());
        bridge_server = std::move(*test::HttpServer::start(answer, test::HttpServer::Tls{pki.server_cert, pki.server_key}));
        reused_server =
            std::move(*test::HttpServer::start(answer, test::HttpServer::Tls{pki.server_cert, pki.server_key}, true));
        env.set("SSL_CERT_FILE", pki.ca_cert.string());
    }
    static test::ServerResponse answer(const test::ReceivedRequest&) {
        return {200, "OK", {{"Content-Type", "application/json"}}, R"({"registered":true})"};
    }

    test::TempDir dir;
    test::TlsFiles pki;
    runtime::MapEnv env;
    std::unique_ptr<test::HttpServer> bridge_server;
    std::unique_ptr<test::HttpServer> reused_server;
};

void BM_SoftphoneHttpOverHttps(benchmark::State& state) {
    HttpsService service;
    runtime::ScopedEnv scoped(service.env);
    const desktop::http::BridgeRequest request{
        "GET", service.bridge_server->base() + "/api/softphone/status", {{"Authorization", "Bearer t"}}, std::nullopt};
    for (auto _ : state) {
        auto answer = desktop::http::softphone_http(request);
        if (!answer) state.SkipWithError(answer.error().c_str());
        benchmark::DoNotOptimize(answer);
    }
}


// With 20 repetitions the index is 20 * 9 / 10 = 18, the 19th fastest, so a single slow repetition
// does not set the figure.
double p90(const std::vector<double>& runs) {
    std::vector<double> sorted = runs;
    std::sort(sorted.begin(), sorted.end());
    return sorted[(sorted.size() * 9) / 10 == sorted.size() ? sorted.size() - 1 : (sorted.size() * 9) / 10];
}

// libcurl may deliver a body in several pieces, hence the append. Any return value other than the
// number of bytes handed in makes it abort the transfer.
size_t keep_body(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

void BM_PlainCurlReusedConnection(benchmark::State& state) {
    HttpsService service;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // One handle serves the whole loop: libcurl keeps the connection in it, so the TLS handshake
    // falls on the first request and later ones can reuse it.
    CURL* easy = curl_easy_init();
    const std::string url = service.reused_server->base() + "/api/softphone/status";
    std::string body;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_CAINFO, service.pki.ca_cert.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, keep_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    for (auto _ : state) {
        body.clear();
        if (curl_easy_perform(easy) != CURLE_OK) state.SkipWithError("request failed");
        benchmark::DoNotOptimize(body);
    }
    curl_easy_cleanup(easy);
}
// Each repetition yields the mean of its 20 requests, and p90 is taken over the 20 means, not over
// single requests.
BENCHMARK(BM_SoftphoneHttpOverHttps)->Unit(benchmark::kMicrosecond)->Iterations(20)->Repetitions(20)->ComputeStatistics("p90", p90)->ReportAggregatesOnly(true);
BENCHMARK(BM_PlainCurlReusedConnection)->Unit(benchmark::kMicrosecond)->Iterations(20)->Repetitions(20)->ComputeStatistics("p90", p90)->ReportAggregatesOnly(true);

}  // namespace
