#include "desktop/update/startup_update.hpp"

#include "desktop/logs/app_log.hpp"
#include "desktop/update/update_check.hpp"
#include "desktop/update/update_download.hpp"
#include "desktop/update/update_install.hpp"

namespace vyn::desktop::update {
namespace {

void say(std::string_view step) { logs::app_log("INFO", "update e2e: " + std::string(step)); }

}  // namespace

void run_startup_update(const Host& host, const std::function<void(std::chrono::seconds)>& sleep) {
    sleep(std::chrono::seconds{20});
    say("check");
    auto found = check_for_update(host, std::nullopt, std::nullopt);
    if (!found) return say("check failed: " + found.error());
    if (!*found) return say("up to date");
    say("found " + (*found)->version + " ready=" + ((*found)->ready ? "true" : "false"));
    auto downloaded = update_download(host);
    if (!downloaded) return say("download failed: " + downloaded.error());
    say("downloaded, installing");
    if (auto installed = install_downloaded_update(host); !installed) say("install failed: " + installed.error());
}

}  // namespace vyn::desktop::update
