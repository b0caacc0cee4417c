#pragma once

// The neighbours the update tasks find in a running host of version 0.2.57: the update
// state, per-user folders and the application log under a private folder (HOME and
// XDG_STATE_HOME point into it), and an idle engine. The test adds the event emitter.

#include <sys/utsname.h>

#include <memory>
#include <string>
#include <string_view>

#include "core/runtime/env.hpp"
#include "desktop/host_state/host.hpp"
#include "desktop/host_state/engine_state.hpp"
#include "desktop/platform/known_folders/fake_known_folders.hpp"
#include "desktop/update/update_state.hpp"
#include "tests/support/temp_dir.hpp"

namespace vyn::desktop::update {

// The machine the kernel names (x86_64, aarch64): the arch of the releases this host asks for.
inline std::string host_arch() {
    utsname name{};
    ::uname(&name);
    return name.machine;
}

struct UpdateHost {
    test::TempDir dir;
    runtime::MapEnv env;
    runtime::ScopedEnv installed{env};
    std::shared_ptr<Host> app = std::make_shared<Host>("0.2.57");
    std::shared_ptr<UpdateState> update = std::make_shared<UpdateState>();
    std::shared_ptr<platform::FakeKnownFolders> folders = std::make_shared<platform::FakeKnownFolders>();

    explicit UpdateHost(std::string_view label) : dir(*test::TempDir::make(label)) {
        env.set("HOME", dir.path().string());
        env.set("XDG_STATE_HOME", (dir.path() / "state").string());
        folders->roaming_folder = dir.path() / "roaming";
        folders->local_folder = dir.path() / "local";
        app->update = update;
        app->folders = folders;
        app->engine = std::make_shared<EngineState>(nullptr, std::make_unique<engine::SoftphoneEngine>(1));
    }
};

}  // namespace vyn::desktop::update
