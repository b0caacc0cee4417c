// Links end to end: the real binary in the per-user installation layout on a private
// display, bus, HOME and XDG folders; the desktop's own `gio open` starts and reaches it.

#include <gtest/gtest.h>

#include <csignal>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/build_tree.hpp"
#include "tests/support/desktop_session.hpp"
#include "tests/support/file_events.hpp"
#include "tests/support/peer_process.hpp"
#include "tests/support/process_list.hpp"
#include "tests/support/pulse_server.hpp"
#include "tests/support/window_manager.hpp"

namespace vyn::test {
namespace {

constexpr const char* kScript = R"JS(
(async () => {
  if (location.protocol !== "vyn-app:") return;
  const host = window.__VYN_HOST__;
  const print = (text) => host.invoke("shell:test|print", { text });
  host.listen("softphone://dial-link", (t) => print(`dial-link ${JSON.stringify(t)}`));
  host.listen("softphone://meeting-link", async (m) => {
    await print(`meeting-link ${JSON.stringify(m)}`);
    await print(`took meeting ${JSON.stringify(await host.invoke("take_meeting_link", {}), ["token", "host"])}`);
  });
  await print(`desktop-info ${JSON.stringify(await host.invoke("desktop_info", {}), ["platform", "updater", "flavour", "chrome"])}`);
  const root = document.getElementById("root");
  for (let i = 0; i < 100 && root && root.children.length === 0; i++) await new Promise((r) => setTimeout(r, 100));
  await print(root && root.children.length > 0 ? "page drawn" : "page blank");
  await print("listening");
})();
)JS";

// Takes the dial link as the page does, until it has been handed out and a while after,
// printing every link it gets.
constexpr const char* kTakeScript = R"JS(
(async () => {
  if (location.protocol !== "vyn-app:" || window.__VYN_HOST__.label !== "main") return;
  const host = window.__VYN_HOST__;
  const print = (text) => host.invoke("shell:test|print", { text });
  let first = -1;
  for (let i = 0; i < 600 && (first < 0 || i - first < 30); i++) {
    const link = await host.invoke("take_dial_link", {});
    if (link !== null) {
      await print(`took ${JSON.stringify(link)}`);
      if (first < 0) first = i;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  await print("take done");
})();
)JS";

// Connects to the instance's socket and hands over a launch with "tel:+777" as the
// launcher does (4-byte big-endian length, then the JSON record); prints the answer, or
// "none" when the instance hung up without one.
constexpr const char* kForeignLauncher = R"PY(
import json, socket, struct, sys
s = socket.socket(socket.AF_UNIX)
try:
    s.connect(sys.argv[1])
except OSError as e:
    print(type(e).__name__)
    sys.exit(0)
try:
    body = json.dumps({"argv": ["vyn-softphone", "tel:+777"], "cwd": "/"}).encode()
    s.sendall(struct.pack(">I", len(body)) + body)
    s.shutdown(socket.SHUT_WR)
    s.settimeout(10)
    answer = s.recv(1)
except (ConnectionResetError, BrokenPipeError):
    answer = b""
print("answer", repr(answer) if answer else "none")
)PY";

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
        std::filesystem::copy_file(build_tree_file(VYN_SOFTPHONE_BINARY),
                                   app / "versions" / "0.2.57" / "vyn-softphone");
        std::filesystem::create_directory_symlink("versions/0.2.57", app / "current");
        installed_ = app / "current" / "vyn-softphone";
        std::ofstream(session_->root() / "script.js") << kScript;
        std::ofstream(session_->root() / "take-script.js") << kTakeScript;
        // Another phone program, installed as a package installs it (in the MIME cache, from
        // which GIO names it the default) but never chosen: it records what reaches it.
        other_phone_record_ = session_->root() / "other-phone.txt";
        const auto other_phone = session_->root() / "other-phone";
        std::ofstream(other_phone) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << other_phone_record_.string() << "'\n";
        std::filesystem::permissions(other_phone, std::filesystem::perms::owner_all);
        std::filesystem::create_directories(session_->root() / "data" / "applications");
        std::ofstream(session_->root() / "data" / "applications" / "other-phone.desktop")
            << "[Desktop Entry]\nType=Application\nName=Other Phone\nExec=" << other_phone.string()
            << " %u\nMimeType=x-scheme-handler/tel;x-scheme-handler/sip;\n";
        auto cache = run("update-desktop-database",
                         {"update-desktop-database", (session_->root() / "data" / "applications").string()});
        ASSERT_TRUE(cache) << cache.error();
        ASSERT_EQ(cache->wait_exit(30s), 0) << cache->log();
    }

    std::expected<PeerProcess, std::string> run(std::string name, std::vector<std::string> argv,
                                                std::vector<std::pair<std::string, std::string>> extra_env = {}) {
        auto env = session_->env();
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        return PeerProcess::spawn({.name = name,
                                   .argv = std::move(argv),
                                   .work_dir = session_->root(),
                                   .log_file = session_->root() / (name + ".log"),
                                   .env = std::move(env)});
    }
    std::string app_log() const {
        std::ifstream in(session_->root() / "state" / "tech.tovra.softphone" / "logs" / "app.log");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool wait_for_app_log(const std::string& needle, std::size_t count) const {
        return when_changed(session_->root() / "state" / "tech.tovra.softphone" / "logs",
                            [&] { return count_of(app_log(), needle) >= count; });
    }

    std::optional<DesktopSession> session_;
    std::filesystem::path installed_;
    std::filesystem::path other_phone_record_;
};

TEST_F(LinksEndToEnd, HandOversReachTheRunningInstanceAnotherCopyIsBlockedAndTheEntriesOutliveAnUpdate) {
    // A microphone on the session's sound server, for the start to leave alone.
    auto pulse = PulseServer::start({"load-module module-sine-source source_name=mic", "set-default-source mic"});
    ASSERT_TRUE(pulse) << pulse.error();
    auto first = run("first", {installed_.string(), "--test-script=" + (session_->root() / "script.js").string()},
                     {{"PULSE_SERVER", pulse->server()}});
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(first->wait_for_log("test-print: listening", 90s)) << first->log_tail();
    EXPECT_TRUE(first->wait_for_log("test-print: page drawn", 1s)) << "the bundle's module script ran and drew the page";
    EXPECT_TRUE(first->wait_for_log(
        R"(desktop-info {"platform":"linux","updater":true,"flavour":"direct","chrome":"native"})", 1s));
    EXPECT_TRUE(first->wait_for_log("desktop: global shortcuts registered, failures: []", 1s));
    // Set-up asks for no microphone consent here, so no capture stream was opened.
    EXPECT_EQ(pulse->pactl("list short source-outputs"), std::string{});

    // The running instance wrote the link entry; the desktop resolves tovra: to it.
    auto mime = run("gio-mime", {"gio", "mime", "x-scheme-handler/tovra"});
    ASSERT_TRUE(mime);
    ASSERT_EQ(mime->wait_exit(30s), 0);
    EXPECT_NE(mime->log().find("tech.tovra.softphone.desktop"), std::string::npos) << mime->log();
    // The entry passes the desktop's checker, and the icon it names is in the user's theme.
    auto validate = run("validate", {"desktop-file-validate",
                                     (session_->root() / "data" / "applications" / "tech.tovra.softphone.desktop").string()});
    ASSERT_TRUE(validate);
    EXPECT_EQ(validate->wait_exit(30s), 0) << validate->log();
    for (const char* size : {"16x16", "48x48", "256x256", "512x512"}) {
        EXPECT_TRUE(std::filesystem::exists(session_->root() / "data" / "icons" / "hicolor" / size / "apps" /
                                            "tech.tovra.softphone.png"))
            << size;
    }

    auto dial = run("gio-tel", {"setsid", "-w", "gio", "open", "tel:+123"});
    ASSERT_TRUE(dial);
    EXPECT_EQ(dial->wait_exit(30s), 0) << dial->log();
    ASSERT_TRUE(first->wait_for_log(R"(test-print: dial-link "+123")", 30s)) << first->log_tail();
    ASSERT_TRUE(wait_for_app_log("INFO click-to-call link received", 1));
    EXPECT_FALSE(std::filesystem::exists(other_phone_record_));

    auto meet = run("gio-meet", {"setsid", "-w", "gio", "open", "tovra://meet/Abcd1234?host=pbx.example"});
    ASSERT_TRUE(meet);
    EXPECT_EQ(meet->wait_exit(30s), 0) << meet->log();
    ASSERT_TRUE(first->wait_for_log(R"(test-print: meeting-link {"token":"Abcd1234","host":"pbx.example"})", 30s))
        << first->log_tail();
    EXPECT_EQ(count_of(app_log(), "INFO meeting link received"), 1u);
    EXPECT_TRUE(first->wait_for_log(R"(test-print: took meeting {"token":"Abcd1234","host":"pbx.example"})", 30s))
        << first->log_tail();

    // A copy of the binary elsewhere: the running instance blocks it and raises nothing.
    std::filesystem::copy_file(build_tree_file(VYN_SOFTPHONE_BINARY), session_->root() / "other-copy");
    auto copy = run("copy", {(session_->root() / "other-copy").string(), "tel:+999"});
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->wait_exit(60s), 0) << copy->log_tail();
    ASSERT_TRUE(wait_for_app_log("INFO Windows forwarded launch from another or unknown installation blocked", 1));
    // The running instance's edition dialog, found by its title as the user sees it, and
    // dismissed with Return.
    const auto dialog = session_->run_tool(
        {"timeout", "-s", "KILL", "60", "xdotool", "search", "--sync", "--onlyvisible", "--name", "choose an edition"});
    ASSERT_TRUE(dialog && !dialog->empty()) << (dialog ? *dialog : dialog.error());
    const std::string dialog_id = dialog->substr(0, dialog->find('\n'));
    (void)session_->run_tool({"timeout", "-s", "KILL", "10", "xdotool", "windowfocus", "--sync", dialog_id, "key",
                              "--clearmodifiers", "Return"});
    bool dismissed = false;
    for (int i = 0; i < 300 && !dismissed; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto left = session_->run_tool(
            {"timeout", "-s", "KILL", "10", "xdotool", "search", "--onlyvisible", "--name", "choose an edition"});
        dismissed = left && left->empty();
    }
    EXPECT_TRUE(dismissed);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(first->log().find("+999"), std::string::npos);
    EXPECT_EQ(count_of(app_log(), "INFO click-to-call link received"), 1u);
    EXPECT_TRUE(first->running());

    // The entries this instance wrote still start the app after an update swaps `current`.
    const auto autostart = session_->root() / "config" / "autostart" / "tech.tovra.softphone.desktop";
    const auto link_entry = session_->root() / "data" / "applications" / "tech.tovra.softphone.desktop";
    when_changed(autostart.parent_path(), [&] { return std::filesystem::exists(autostart); });
    when_changed(link_entry.parent_path(), [&] { return std::filesystem::exists(link_entry); });
    ASSERT_TRUE(std::filesystem::exists(autostart));
    ASSERT_TRUE(std::filesystem::exists(link_entry));
    ASSERT_EQ(::kill(first->pid(), SIGTERM), 0);
    ASSERT_EQ(first->wait_exit(30s), 0);

    // The update: a new version folder, and `current` swapped to it.
    const auto app = session_->root() / "data" / "tech.tovra.softphone" / "app";
    std::filesystem::create_directories(app / "versions" / "0.2.58");
    const auto updated = app / "versions" / "0.2.58" / "vyn-softphone";
    std::filesystem::copy_file(build_tree_file(VYN_SOFTPHONE_BINARY), updated);
    std::filesystem::remove(app / "current");
    std::filesystem::create_directory_symlink("versions/0.2.58", app / "current");
    struct StopStarted {
        std::filesystem::path exe;
        ~StopStarted() {
            for (const auto& [pid, cmdline] : processes_of(exe)) ::kill(pid, SIGKILL);
        }
    } stop{updated};
    const auto started = [&](const std::string& argument) {
        for (int i = 0; i < 600; ++i) {
            for (const auto& [pid, cmdline] : processes_of(updated)) {
                if (cmdline.find(argument) != std::string::npos) return pid;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return pid_t{-1};
    };

    // The link entry: the desktop starts the new version with the link, and its page
    // (whose prints land in gio's output, which the app inherits) takes the link once.
    auto starter = run("gio-tel-starts", {"setsid", "-w", "gio", "open", "tel:+789"},
                       {{"VYN_TEST_SCRIPT", (session_->root() / "take-script.js").string()}});
    ASSERT_TRUE(starter);
    EXPECT_EQ(starter->wait_exit(30s), 0) << starter->log();
    const pid_t by_link = started("tel:+789");
    ASSERT_GT(by_link, 0) << starter->log() << app_log();
    // Taken in twice at its launch, after the one hand-over above.
    EXPECT_TRUE(wait_for_app_log("INFO click-to-call link received", 3));
    when_changed(starter->log_path().parent_path(),
                 [&] { return starter->log().find("test-print: take done") != std::string::npos; });
    EXPECT_EQ(count_of(starter->log(), R"(test-print: took "+789")"), 1u) << starter->log();
    EXPECT_EQ(count_of(starter->log(), "test-print: took"), 1u) << starter->log();
    ::kill(by_link, SIGKILL);

    // The login entry: the new version, started hidden.
    auto login = run("dex", {"setsid", "-w", "dex", autostart.string()});
    ASSERT_TRUE(login);
    EXPECT_EQ(login->wait_exit(30s), 0) << login->log();
    EXPECT_GT(started("--minimized"), 0);
}

TEST_F(LinksEndToEnd, AFirstStartRegistersAtLoginOtherUsersCannotHandOverAndAKilledInstanceIsReplaced) {
    // The test script comes through the environment: the link stays the only argument.
    auto first = run("first", {installed_.string(), "tel:+123"},
                     {{"VYN_TEST_SCRIPT", (session_->root() / "take-script.js").string()}});
    ASSERT_TRUE(first) << first.error();
    // A link as the only argument is taken in twice at launch, and handed to the page once.
    ASSERT_TRUE(wait_for_app_log("INFO click-to-call link received", 2)) << first->log_tail();
    ASSERT_TRUE(first->wait_for_log("test-print: take done", 120s)) << first->log_tail();
    EXPECT_EQ(count_of(first->log(), R"(test-print: took "+123")"), 1u) << first->log_tail();
    EXPECT_EQ(count_of(first->log(), "test-print: took"), 1u) << first->log_tail();

    // Launch at login is on after a first start, silently.
    const auto pref = session_->root() / "config" / "tech.tovra.softphone" / "launch-at-login-v1.json";
    const auto entry = session_->root() / "config" / "autostart" / "tech.tovra.softphone.desktop";
    when_changed(pref.parent_path(), [&] { return std::filesystem::exists(pref); });
    when_changed(entry.parent_path(), [&] { return std::filesystem::exists(entry); });
    std::ifstream pref_in(pref);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(pref_in), std::istreambuf_iterator<char>()), "true");
    std::ifstream entry_in(entry);
    const std::string entry_text(std::istreambuf_iterator<char>(entry_in), std::istreambuf_iterator<char>{});
    EXPECT_NE(entry_text.find("Exec=\"" + installed_.string() + "\" --minimized\n"), std::string::npos) << entry_text;
    EXPECT_EQ(app_log().find("login registration"), std::string::npos) << app_log();

    // Another user: the instance's 0700 folder keeps it out; with the folder and socket
    // opened up, the instance still refuses a peer that is not us. Acting as another
    // user takes root (setpriv); without it this part is left out.
    if (::geteuid() == 0) {
        const auto runtime = session_->root() / "runtime";
        const auto socket = runtime / "tech.tovra.softphone-sic";
        ASSERT_TRUE(std::filesystem::exists(socket));
        ASSERT_EQ(::chmod(session_->root().c_str(), 0711), 0);
        std::ofstream(session_->root() / "launcher.py") << kForeignLauncher;
        ASSERT_EQ(::chmod((session_->root() / "launcher.py").c_str(), 0644), 0);
        const auto as_nobody = [&] {
            auto out = session_->run_tool({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "env", "-C",
                                           "/", "python3", (session_->root() / "launcher.py").string(),
                                           socket.string()});
            return out ? *out : out.error();
        };
        EXPECT_EQ(as_nobody(), "PermissionError");
        ASSERT_EQ(::chmod(runtime.c_str(), 0777), 0);
        ASSERT_EQ(::chmod(socket.c_str(), 0777), 0);
        EXPECT_EQ(as_nobody(), "answer none");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_EQ(count_of(app_log(), "INFO click-to-call link received"), 2u);
        EXPECT_TRUE(first->running());
        ASSERT_EQ(::chmod(runtime.c_str(), 0700), 0);
    }

    // A killed instance leaves its socket behind; the next start takes over.
    ASSERT_EQ(::kill(first->pid(), SIGKILL), 0);
    EXPECT_EQ(first->wait_exit(30s), 128 + SIGKILL);
    auto second = run("second", {installed_.string(), "tel:+456"});
    ASSERT_TRUE(second) << second.error();
    ASSERT_TRUE(wait_for_app_log("INFO click-to-call link received", 4)) << second->log_tail();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_TRUE(second->running()) << second->log_tail();
}

TEST_F(LinksEndToEnd, ACopyElsewhereGetsTheEditionDialogInTheUsersLanguage) {
    auto wm = WindowManager::start(*session_, false);
    ASSERT_TRUE(wm) << wm.error();
    auto first = run("first", {installed_.string()}, {{"LANG", "pt_BR.UTF-8"}});
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(first->wait_for_log("desktop: global shortcuts registered", 90s)) << first->log_tail();

    std::filesystem::copy_file(build_tree_file(VYN_SOFTPHONE_BINARY), session_->root() / "other-copy");
    auto copy = run("copy", {(session_->root() / "other-copy").string(), "tel:+999"});
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->wait_exit(60s), 0) << copy->log_tail();

    // The running instance's dialog: its title in the instance's language, kept above.
    const auto tool = [&](std::vector<std::string> argv) {
        argv.insert(argv.begin(), {"timeout", "-s", "KILL", "10", "env", "LC_ALL=C.UTF-8"});
        auto out = session_->run_tool(argv);
        return out ? *out : out.error();
    };
    const std::string title = "VYN Softphone \u2014 escolha uma edi\u00e7\u00e3o";
    std::string dialog;
    for (int i = 0; i < 300 && dialog.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::istringstream ids(tool({"xdotool", "search", "--onlyvisible", "--classname", "vyn-softphone"}));
        for (std::string id; std::getline(ids, id);) {
            if (tool({"xprop", "-id", id, "_NET_WM_NAME"}).find("\"" + title + "\"") != std::string::npos) dialog = id;
        }
    }
    ASSERT_FALSE(dialog.empty()) << first->log_tail();
    const std::string state = tool({"xprop", "-id", dialog, "_NET_WM_STATE"});
    EXPECT_NE(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;

    // Return on the dialog dismisses it.
    (void)tool({"xdotool", "windowactivate", "--sync", dialog, "key", "--clearmodifiers", "Return"});
    bool gone = false;
    for (int i = 0; i < 300 && !gone; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        gone = tool({"xdotool", "search", "--onlyvisible", "--classname", "vyn-softphone"}).find(dialog) ==
               std::string::npos;
    }
    EXPECT_TRUE(gone);
    EXPECT_TRUE(first->running());
}

// A package manager replaces the binary underneath the running instance (a copy beside
// it, then a rename over its path). The kernel then names the running binary with
// " (deleted)"; a launch of the same installation still reaches the running window.
TEST_F(LinksEndToEnd, AfterTheBinaryIsReplacedALinkStillReachesTheRunningInstance) {
    auto first = run("first", {installed_.string(), "--test-script=" + (session_->root() / "script.js").string()});
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(first->wait_for_log("test-print: listening", 90s)) << first->log_tail();

    const auto binary = session_->root() / "data" / "tech.tovra.softphone" / "app" / "versions" / "0.2.57" / "vyn-softphone";
    std::filesystem::copy_file(build_tree_file(VYN_SOFTPHONE_BINARY), binary.string() + ".new");
    std::filesystem::rename(binary.string() + ".new", binary);
    const auto running = std::filesystem::read_symlink("/proc/" + std::to_string(first->pid()) + "/exe").string();
    ASSERT_TRUE(running.ends_with(" (deleted)")) << running;

    auto second = run("second", {installed_.string(), "tel:+321"});
    ASSERT_TRUE(second);
    EXPECT_EQ(second->wait_exit(60s), 0) << second->log_tail();
    EXPECT_TRUE(first->wait_for_log(R"(test-print: dial-link "+321")", 30s)) << first->log_tail();
    EXPECT_EQ(app_log().find("another or unknown installation blocked"), std::string::npos) << app_log();
    EXPECT_TRUE(first->running());
}

// A runtime folder others can enter is no place for the hand-over socket: the app says
// why in its log and starts all the same, without the hand-over.
TEST_F(LinksEndToEnd, AnOpenRuntimeFolderIsRefusedAndTheAppStillStarts) {
    const auto shared = session_->root() / "shared-runtime";
    std::filesystem::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
    auto env = session_->env();
    for (auto& [name, value] : env)
        if (name == "XDG_RUNTIME_DIR") value = shared.string();
    auto first = PeerProcess::spawn({.name = "first",
                                     .argv = {installed_.string(), "--test-script=" + (session_->root() / "script.js").string()},
                                     .work_dir = session_->root(),
                                     .log_file = session_->root() / "first.log",
                                     .env = std::move(env)});
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(first->wait_for_log("test-print: listening", 90s)) << first->log_tail();
    EXPECT_TRUE(wait_for_app_log("WARN single instance unavailable: single instance folder " + shared.string() +
                                     " is not private to this user",
                                 1))
        << app_log();
    EXPECT_FALSE(std::filesystem::exists(shared / "tech.tovra.softphone-sic"));
    EXPECT_TRUE(first->running());
}

}  // namespace
}  // namespace vyn::test
