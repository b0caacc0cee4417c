#include "tests/support/page_account/signed_in_page.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>

#include "tests/support/free_port.hpp"
#include "tests/support/page_account/page_account.hpp"
#include "tests/support/source_tree.hpp"

namespace vyn::test {

using namespace std::chrono_literals;

namespace {

// Enrols a fixture user with the fake service and prints the device record the app keeps.
constexpr const char* kEnrol = R"JS(
const [base, email] = process.argv.slice(1);
const post = (path, body) =>
  fetch(base + path, { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify(body) }).then((r) => r.json());
(async () => {
  const { link } = await post("/__control/invite", { email });
  const answer = await post(`/api/softphone/enroll/${link.slice(link.lastIndexOf("/") + 1)}`,
    { platform: "linux", deviceLabel: "VYN Softphone on Linux", appVersion: "0.2.57" });
  const device = answer.deviceSession;
  const prov = { ...answer };
  delete prov.deviceSession;
  process.stdout.write(JSON.stringify({
    session: { accessToken: device.accessToken, accessExpiresAt: Date.now() + 3600000,
               refreshToken: device.refreshToken, refreshExpiresAt: Date.parse(device.refreshTokenExpiresAt) },
    prov, base }));
})().catch((e) => { console.error(String(e)); process.exit(1); });
)JS";

std::expected<void, std::string> write_file(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file);
    out << text;
    out.close();
    if (!out) return std::unexpected("cannot write " + file.string());
    return {};
}

}  // namespace

std::expected<SignedInService, std::string> start_signed_in_service(const DesktopSession& session,
                                                                    const Kamailio& proxy) {
    const auto out = session.root() / "service";
    const auto web = source_file("web");
    const auto built = session.run_tool({"timeout", "-s", "KILL", "120", (web / "node_modules/.bin/tsc").string(),
                                         "-p", (web / "tests/service/tsconfig.json").string(), "--outDir",
                                         out.string()});
    if (!built) return std::unexpected("compiling the fake service: " + built.error());
    if (auto w = write_file(out / "package.json", R"({"type":"module"})"); !w) return std::unexpected(w.error());
    const auto fixture = fmt::format(
        R"({{"tenant":{{"displayName":"Acme","publicHost":"acme.vyn.test"}},)"
        R"("users":[{{"email":"alice@acme.test","password":"alice-pass","displayName":"Alice",)"
        R"("extension":{{"id":"ext-alice","number":"alice"}},"provisioning":{}}}],)"
        R"("branding":{{}},"capabilities":{{}},"accessTtlSeconds":3600,"refreshTtlSeconds":2592000}})",
        alice_provisioning(proxy.sip_port()));
    if (auto w = write_file(session.root() / "fixture" / "tenant.json", fixture); !w) return std::unexpected(w.error());
    const auto port = free_port();
    if (!port) return std::unexpected(port.error());
    auto service = PeerProcess::spawn({.name = "fake-service",
                                       .argv = {"node", (out / "main.js").string(), "--port", std::to_string(*port),
                                                "--fixture", (session.root() / "fixture").string()},
                                       .work_dir = session.root(),
                                       .log_file = session.root() / "service.log",
                                       .env = session.env()});
    if (!service) return std::unexpected(service.error());
    if (auto up = service->wait_for_log("fake service listening", 30s); !up) return std::unexpected(up.error());
    const std::string base = fmt::format("http://127.0.0.1:{}", *port);
    const auto record =
        session.run_tool({"timeout", "-s", "KILL", "60", "node", "-e", kEnrol, base, "alice@acme.test"});
    if (!record || !record->starts_with("{"))
        return std::unexpected("enrolling alice: " + (record ? *record : record.error()) + "\n" + service->log_tail());
    return SignedInService{std::move(*service), base, *record};
}

std::string signed_in_page_script(std::string_view steps, std::string_view record) {
    return fmt::format(R"JS(
(() => {{
  if (location.protocol !== "vyn-app:" || window.__VYN_HOST__.label !== "main") return;
  const host = window.__VYN_HOST__;
  if (!sessionStorage.getItem("e2e-started")) {{
    sessionStorage.setItem("e2e-started", "1");
    const record = JSON.stringify({});
    localStorage.setItem("tovra-softphone-device-session-v1", record);
    const document = JSON.stringify({{ version: 1, values: {{ "tovra-softphone-device-session-v1": record }} }});
    const stored = host.invoke("session_store_write", {{ json: document }}).then(() => "stored", (e) => `not stored: ${{e}}`);
    const late = new Promise((done) => setTimeout(() => done("store took 20 s"), 20000));
    Promise.race([stored, late]).then((how) => host.invoke("shell:test|print", {{ text: `main session ${{how}}` }})).then(() => location.reload());
    return;
  }}
{}
}})();
)JS",
                       record, steps);
}

}  // namespace vyn::test
