/*
 * Installs an account in the engine, either directly or from JSON text in one of two forms. The
 * registration timing, the account and its epoch change together under the account mutex, and the
 * status is published once that mutex is released.
 */
#include "core/engine/account_install.hpp"

#include "core/account/account_config_json.hpp"
#include "core/account/provision_to_account.hpp"
#include "core/account/provisioning_json.hpp"
#include "core/engine/registration.hpp"

namespace vyn::engine {

void engine_install_account(EngineCore& engine, account::AccountConfig account) {
    {
        std::lock_guard account_lock(engine.account.mutex);
        // The comparison and the timing both need values that the move below takes away, so they
        // come first.
        const bool same = engine.account.value && same_registrar(engine.account.value->registrar, account.registrar);
        engine.registration.with([&](RegistrationTiming& timing) {
            timing = timing_for_installed_account(timing, same, account.expires_secs, account.registrar.transport);
        });
        engine.account.value = std::move(account);
        engine.terminal_status.store(0);
        engine.account_epoch.fetch_add(1);
    }
    publish_registration_status(engine);
}

std::expected<void, std::string> configure_from_json(EngineCore& engine, std::string_view text) {
    if (auto account = account::deserialize_account_config(text)) {
        engine_install_account(engine, std::move(*account));
        return {};
    }
    // The error of the first attempt is dropped, so text that fits neither form reports the
    // provisioning reader's message.
    auto document = account::deserialize_provisioning(text);
    if (!document) return std::unexpected(document.error().message());
    auto converted = account::provision_to_account(std::move(*document), account::PushParams{});
    if (!converted) return std::unexpected(converted.error());
    engine_install_account(engine, std::move(*converted));
    return {};
}

}  // namespace vyn::engine
