// Handler time of one main-window move event, as a drag delivers them: the geometry
// read and stored, and the delayed save scheduled on the host's own delayed runner
// when none is pending (one sleeping thread per 400 ms, not per event). Window operations are the in-process
// fake, so this is the integration's own share; the save itself runs 400 ms later.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "desktop/integration/desktop_host.hpp"
#include "desktop/integration/fake_host_loop.hpp"
#include "desktop/integration/main_window.hpp"
#include "desktop/platform/windows/fake_window_ops.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace vyn::desktop;

void BM_MainWindowMoveEvent(benchmark::State& state) {
    auto dir = vyn::test::TempDir::make("bench-move");
    if (!dir) return state.SkipWithError(dir.error().c_str());
    platform::FakeWindowOps windows;
    windows.set_monitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}}, 0);
    platform::FakeWindowOps::Window main;
    main.visible = true;
    main.position = {100, 100};
    main.outer = main.inner = {380, 640};
    main.monitor = 0;
    windows.add_window("main", main);
    auto desktop_state = integration::desktop_state_new();
    *integration::lock_ignoring_poison(desktop_state->config_dir) = dir->path();
    integration::ThreadDelayedRunner later;
    integration::FakeHostLoop loop;
    integration::DesktopHost host{*desktop_state, windows, loop, later};
    std::int32_t x = 100;
    for (auto _ : state) {
        state.PauseTiming();
        (void)windows.set_outer_position("main", {++x % 1500, 100});
        state.ResumeTiming();
        (void)integration::on_window_event(host, "main", {platform::WindowEvent::Kind::moved});
    }
    // Let the last delayed saves finish before the folder goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
}
BENCHMARK(BM_MainWindowMoveEvent)->Unit(benchmark::kMicrosecond);

}  // namespace
