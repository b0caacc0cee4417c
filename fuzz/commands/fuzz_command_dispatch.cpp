// Any name with any payload reaches the dispatcher from a page: it must never crash,
// and every invocation is answered exactly once, on whichever lane it runs. The
// bodies are stand-ins (the engine is never driven), so the run exercises the
// lookup, the state and argument readers, the lanes and the responder.
//
// Input: the first byte picks the name (below the table's size: that row's name;
// otherwise the name is the text up to the first NUL) and whether the payload is
// JSON or raw bytes; the rest is the payload.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/softphone_engine.hpp"
#include "core/json/reader.hpp"
#include "desktop/host_state/host.hpp"
#include "desktop/host_state/engine_state.hpp"
#include "desktop/host_state/inbound_state.hpp"
#include "desktop/update/update_state.hpp"
#include "desktop/audio/fake/fake_call_audio_backend.hpp"
#include "desktop/commands/command_host.hpp"
#include "desktop/commands/command_table.hpp"
#include "desktop/commands/invoke_handler.hpp"

namespace {

using namespace vyn::desktop;

struct Replies {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
};

// Bodies that answer by what the arguments left them: null, an error text, or a
// throw, so the failed-task answers run too.
commands::CommandWiring stand_in_wiring() {
    commands::CommandWiring wiring;
    for (const auto& row : commands::command_table()) {
        wiring.bind_any(row.name, [](const commands::CommandEnv& env, void*) -> commands::Reply {
            switch (env.name.size() % 3) {
                case 0: return nlohmann::ordered_json(nullptr);
                case 1: return std::unexpected(std::string("refused"));
                default: throw std::runtime_error("stand-in \"fault\"\n");
            }
        });
    }
    return wiring;
}

std::shared_ptr<Host> make_app() {
    auto app = std::make_shared<Host>("0.0.0");
    app->engine = std::make_shared<EngineState>(std::make_shared<vyn::audio::FakeCallAudioBackend>(),
                                                std::make_unique<vyn::engine::SoftphoneEngine>(1));
    app->inbound = std::make_shared<InboundState>();
    app->update = std::make_shared<update::UpdateState>();
    app->commands = std::make_shared<commands::CommandHost>(stand_in_wiring());
    return app;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::shared_ptr<Host> app = make_app();
    if (size == 0) return 0;
    const auto& table = commands::command_table();
    const std::uint8_t pick = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

    std::string name;
    if ((pick & 0x7f) < table.size()) {
        name = std::string(table[pick & 0x7f].name);
    } else {
        const auto end = rest.find('\0');
        name = std::string(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    commands::Payload payload;
    if (pick & 0x80) {
        payload = std::vector<std::uint8_t>(rest.begin(), rest.end());
    } else {
        auto parsed = vyn::json::parse(rest);
        payload = parsed ? std::move(*parsed) : nlohmann::json::object();
    }

    auto replies = std::make_shared<Replies>();
    commands::Responder responder([replies](commands::Reply) {
        std::lock_guard lock(replies->mutex);
        ++replies->count;
        replies->changed.notify_all();
    });
    (void)commands::invoke_handler(commands::Invocation{std::move(name), std::move(payload), responder, app, "main"});
    {
        std::unique_lock lock(replies->mutex);
        if (!replies->changed.wait_for(lock, std::chrono::seconds(10), [&] { return replies->count > 0; })) std::abort();
    }
    std::lock_guard lock(replies->mutex);
    if (replies->count != 1) std::abort();
    return 0;
}
