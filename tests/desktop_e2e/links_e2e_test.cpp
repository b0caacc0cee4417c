// Links end to end: the real binary in the per-user installation layout on a private
// display, bus, HOME and XDG folders; the desktop's own `gio open` starts and reaches it.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "tests/support/desktop_session.hpp"
#include "tests/support/peer_process.hpp"

namespace vyn::test {
namespace {

constexpr const char* kScript = R"JS(
(async () => {
  if (location.protocol !== "vyn-app:") return;
  const host = window.__VYN_HOST__;
  const print = (text) => host.invoke("shell:test|print", { text });
  host.listen("softphone://dial-link", (t) => print(`dial-link ${JSON.stringify(t)}`));
  host.listen("softphone://meeting-link", (m) => print(`meeting-link ${JSON.stringify(m)}`));
  await print(`desktop-info ${JSON.stringify(await host.invoke("desktop_info", {}), ["platform", "updater", "flavour", "chrome"])}`);
  await print("listening");
})();
)JS";

std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

class LinksEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        auto session = DesktopSession::start();
        ASSERT_TRUE(session) << session.error();
        session_.emplace(std::move(*session));
        const auto app = session_->root() / "data" / "tech.tovra.softphone" / "app";
        std::filesystem::create_directories(app / "versions" / "0.2.57");
        std::filesystem::copy_file(VYN_SOFTPHONE_BINARY, app / "versions" / "0.2.57" / "vyn-softphone");
        std::filesystem::create_directory_symlink("versions/0.2.57", app / "current");
        installed_ = app / "current" / "vyn-softphone";
        std::ofstream(session_->root() / "script.js") << kScript;
    }

    std::expected<PeerProcess, std::string> run(std::string name, std::vector<std::string> argv) {
        return PeerProcess::spawn({.name = name,
                                   .argv = std::move(argv),
                                   .work_dir = session_->root(),
                                   .log_file = session_->root() / (name + ".log"),
                                   .env = session_->env()});
    }
    std::string app_log() const {
        std::ifstream in(session_->root() / "state" / "tech.tovra.softphone" / "logs" / "app.log");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool wait_for_app_log(const std::string& needle, std::size_t count) const {
        for (int i = 0; i < 600; ++i) {
            if (count_of(app_log(), needle) >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    std::optional<DesktopSession> session_;
    std::filesystem::path installed_;
};

TEST_F(LinksEndToEnd, HandOversReachTheRunningInstanceAndAnotherCopyIsBlocked) {
    auto first = run("first", {installed_.string(), "--test-script=" + (session_->root() / "script.js").string()});
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(first->wait_for_log("test-print: listening", 90s)) << first->log_tail();
    EXPECT_TRUE(first->wait_for_log(
        R"(desktop-info {"platform":"linux","updater":true,"flavour":"direct","chrome":"native"})", 1s));
    EXPECT_TRUE(first->wait_for_log("desktop: global shortcuts registered, failures: []", 1s));

    // The running instance wrote the link entry; the desktop resolves tovra: to it.
    auto mime = run("gio-mime", {"gio", "mime", "x-scheme-handler/tovra"});
    ASSERT_TRUE(mime);
    ASSERT_EQ(mime->wait_exit(30s), 0);
    EXPECT_NE(mime->log().find("tech.tovra.softphone.desktop"), std::string::npos) << mime->log();

    auto dial = run("gio-tel", {"setsid", "-w", "gio", "open", "tel:+123"});
    ASSERT_TRUE(dial);
    EXPECT_EQ(dial->wait_exit(30s), 0) << dial->log();
    ASSERT_TRUE(first->wait_for_log(R"(test-print: dial-link "+123")", 30s)) << first->log_tail();
    ASSERT_TRUE(wait_for_app_log("INFO click-to-call link received", 1));

    auto meet = run("gio-meet", {"setsid", "-w", "gio", "open", "tovra://meet/Abcd1234?host=pbx.example"});
    ASSERT_TRUE(meet);
    EXPECT_EQ(meet->wait_exit(30s), 0) << meet->log();
    ASSERT_TRUE(first->wait_for_log(R"(test-print: meeting-link {"token":"Abcd1234","host":"pbx.example"})", 30s))
        << first->log_tail();
    EXPECT_EQ(count_of(app_log(), "INFO meeting link received"), 1u);

    // A copy of the binary elsewhere: the running instance blocks it and raises nothing.
    std::filesystem::copy_file(VYN_SOFTPHONE_BINARY, session_->root() / "other-copy");
    auto copy = run("copy", {(session_->root() / "other-copy").string(), "tel:+999"});
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->wait_exit(60s), 0) << copy->log_tail();
    ASSERT_TRUE(wait_for_app_log("INFO Windows forwarded launch from another or unknown installation blocked", 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(first->log().find("+999"), std::string::npos);
    EXPECT_EQ(count_of(app_log(), "INFO click-to-call link received"), 1u);
    EXPECT_TRUE(first->running());
}

}  // namespace
}  // namespace vyn::test
