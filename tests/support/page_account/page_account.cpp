#include "tests/support/page_account/page_account.hpp"

#include <fmt/format.h>

#include <fstream>
#include <string_view>

#include "core/sip/ua/digest.hpp"
#include "tests/support/source_tree.hpp"

namespace vyn::test {

std::expected<Kamailio, std::string> start_alice_proxy() {
    return Kamailio::start({.users = {{"alice", "alice-secret"}}, .tls = false, .proxy = true});
}

std::string alice_provisioning(std::uint16_t port) {
    return fmt::format(
        R"({{"username":"alice","displayName":"Alice","realm":"127.0.0.1","ha1":"{}","registrarHost":"127.0.0.1",)"
        R"("registrarPort":{},"transport":"udp","registrarUri":"sip:127.0.0.1","expiresSecs":600,"codecs":["pcmu"],)"
        R"("mediaSecurity":"none","mediaSecurityReason":"r","turnRelayAvailable":false}})",
        sip::md5_hex("alice:127.0.0.1:alice-secret"), port);
}

std::string alice_page_script(std::string_view listeners) {
    return fmt::format(R"JS(
(async () => {{
  if (location.protocol !== "vyn-app:" || window.__VYN_HOST__.label !== "main") return;
  const host = window.__VYN_HOST__;
  const print = (text) => host.invoke("shell:test|print", {{ text }});
{}
  try {{
    await host.invoke("softphone_configure", {{ provisionJson: PROVISION }});
    await host.invoke("softphone_register", {{}});
    await print("registered");
  }} catch (e) {{ await print(`failed ${{e}}`); }}
}})();
)JS",
                       listeners);
}

SippRun sam_rings(const Kamailio& proxy, std::string callee, std::chrono::milliseconds ringing,
                  std::chrono::seconds timeout) {
    return {.scenario_file = source_file("tests/support/page_account/rings_then_cancels.xml"),
            .target = "127.0.0.1:" + std::to_string(proxy.sip_port()),
            .timeout = timeout,
            .keys = {{"callee", std::move(callee)}},
            .extra_args = {"-d", std::to_string(ringing.count())}};
}

std::expected<void, std::string> write_alice_page_script(const std::filesystem::path& file, std::string script,
                                                         const Kamailio& proxy) {
    constexpr std::string_view placeholder = "PROVISION";
    const auto at = script.find(placeholder);
    if (at == std::string::npos) return std::unexpected("the page script has no PROVISION placeholder");
    script.replace(at, placeholder.size(), "JSON.stringify(" + alice_provisioning(proxy.sip_port()) + ")");
    std::ofstream out(file);
    out << script;
    out.close();
    if (!out) return std::unexpected("cannot write " + file.string());
    return {};
}

}  // namespace vyn::test
