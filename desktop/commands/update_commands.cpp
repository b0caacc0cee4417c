/*
 * Turns the update module's results into command replies: an error becomes the command's error
 * text, an empty optional becomes null, and a value becomes JSON. The bodies keep nothing
 * themselves; the channel and receipt are reached through the host's update folders, the pending
 * release and package through its update state.
 */
#include "desktop/commands/update_commands.hpp"

#include "desktop/update/package_verification.hpp"
#include "desktop/update/state_files.hpp"
#include "desktop/update/update_check.hpp"
#include "desktop/update/update_download.hpp"
#include "desktop/update/update_install.hpp"
#include "desktop/update/update_state.hpp"

namespace vyn::desktop::commands {

Reply update_settings(const CommandEnv& env, NoArgs&) {
    nlohmann::ordered_json reply = nlohmann::ordered_json::object();
    reply["version"] = env.host->package_version;
    reply["channel"] = update::read_update_channel(update::update_folders(*env.host));
    reply["channels"] = nlohmann::ordered_json::array({"stable", "beta"});
    reply["updates"] = update::updates_state(manifest::build_manifest());
    return reply;
}

Reply update_set_channel(const CommandEnv& env, ChannelArgs& args) {
    // Written before the state is touched, so a failed write leaves the pending update and the
    // downloaded package as they were.
    if (auto written = update::write_update_channel(update::update_folders(*env.host), args.channel); !written)
        return std::unexpected(written.error());
    // The release of the old channel is forgotten; its file stays on disk.
    auto& state = update::update_state(*env.host);
    // Held until the return, so both values are cleared under one hold of the automatic-update
    // lock.
    auto outer = update::lock_automatic_update_even_if_poisoned(state);
    update::set_pending_update(state, std::nullopt);
    update::set_downloaded_package(state, std::nullopt);
    return nlohmann::ordered_json(nullptr);
}

Reply update_take_receipt(const CommandEnv& env, NoArgs&) {
    auto receipt = update::update_take_receipt(update::update_folders(*env.host), env.host->package_version);
    if (!receipt) return std::unexpected(receipt.error());
    // Two layers: the outer one carries an error, the inner one is empty when there is no receipt
    // to take, which is a normal null reply.
    if (!*receipt) return nlohmann::ordered_json(nullptr);
    return nlohmann::ordered_json(**receipt);
}

Reply update_download(const CommandEnv& env, NoArgs&) {
    auto info = update::update_download(*env.host);
    if (!info) return std::unexpected(info.error());
    // The info is already serialized as text; parsing it into ordered_json keeps the key order of
    // that text.
    return nlohmann::ordered_json::parse(update::serialize_update_info(*info));
}

Reply update_check(const CommandEnv& env, UpdateCheckArgs& args) {
    auto found = update::check_for_update(*env.host, args.locale, args.enrollment);
    if (!found) return std::unexpected(found.error());
    if (!*found) return nlohmann::ordered_json(nullptr);
    return nlohmann::ordered_json::parse(update::serialize_update_info(**found));
}

Reply update_install(const CommandEnv& env, NoArgs&) {
    auto installed = update::install_downloaded_update(*env.host);
    if (!installed) return std::unexpected(installed.error());
    return nlohmann::ordered_json(nullptr);
}

}  // namespace vyn::desktop::commands
