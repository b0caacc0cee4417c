#include "tests/support/page_account/page_account.hpp"

#include <fmt/format.h>

#include <fstream>
#include <string_view>

#include "core/sip/ua/digest.hpp"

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
