// Inputs come from measure-update (next to this file) through the environment:
//   VYN_BENCH_PACKAGE_URL, VYN_BENCH_CA          the package over https and the server's root
//   VYN_BENCH_PACKAGE, VYN_BENCH_SIGNATURE_B64,  the same package on disk, its signature file
//   VYN_BENCH_PUBLIC_KEY_B64                     and the publisher key, both base64 as a release
//   has them VYN_BENCH_SHA256                             the package's digest as the release
//   states it
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "desktop/host_state/host.hpp"
#include "desktop/host_state/engine_state.hpp"
#include "desktop/update/package_fetch.hpp"
#include "desktop/update/package_verification.hpp"
#include "desktop/update/update_download.hpp"
#include "desktop/update/update_state.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vyn::desktop;

std::string env_or_empty(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(fs::file_size(path)));
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// Each piece asks the engine whether a call runs; the engine is idle, so every piece
// takes its lock and finds nothing.
void BM_FetchUpdatePackage(benchmark::State& state) {
    const auto url = env_or_empty("VYN_BENCH_PACKAGE_URL");
    if (url.empty()) {
        state.SkipWithError("VYN_BENCH_PACKAGE_URL is not set (run measure-update)");
        return;
    }
    const auto root = read_file(env_or_empty("VYN_BENCH_CA"));
    auto app = std::make_shared<Host>("0.2.57");
    app->update = std::make_shared<update::UpdateState>();
    app->engine = std::make_shared<EngineState>(nullptr, std::make_unique<vyn::engine::SoftphoneEngine>(1));
    const fs::path folder =
        fs::temp_directory_path() / ("vyn-bench-fetch-" + std::to_string(::getpid()));
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        auto fetched = update::fetch_update_package(
            {.version = "9.9.9", .download_url = url, .signature = "bench"}, folder, root,
            "0123456789abcdef0123456789abcdef", [&] { return update::update_wait_probe(*app); },
            [](std::uint64_t) {});
        if (!fetched) {
            state.SkipWithError(fetched.error().c_str());
            break;
        }
        bytes += fs::file_size(*fetched);
    }
    fs::remove_all(folder);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_FetchUpdatePackage)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime();

// The check of a downloaded package held in memory: BLAKE2b-512, Ed25519 and SHA-256.
void BM_VerifyUpdatePackage(benchmark::State& state) {
    const auto path = env_or_empty("VYN_BENCH_PACKAGE");
    if (path.empty()) {
        state.SkipWithError("VYN_BENCH_PACKAGE is not set (run measure-update)");
        return;
    }
    const auto signature = read_file(env_or_empty("VYN_BENCH_SIGNATURE_B64"));
    const auto key = read_file(env_or_empty("VYN_BENCH_PUBLIC_KEY_B64"));
    const std::optional<std::string> digest = env_or_empty("VYN_BENCH_SHA256");
    for (auto _ : state) {
        // Reading 100 MB into fresh memory costs more than the check on this VM (page
        // faults); measure-update reports the whole process beside minisign.
        state.PauseTiming();
        const auto package = read_file(path);
        state.ResumeTiming();
        auto verified = update::verify_update_package(package, signature, key, digest);
        if (!verified) {
            state.SkipWithError(verified.error().c_str());
            break;
        }
        state.SetBytesProcessed(state.bytes_processed() +
                                static_cast<std::int64_t>(package.size()));
    }
}
BENCHMARK(BM_VerifyUpdatePackage)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime();

}  // namespace
