/*
 * Checks the guard that keeps two different installations of the program from running into each
 * other, and the dialog texts it shows. Locale tests follow the path from environment variables to
 * a catalogue key to finished texts. Guard tests use a recorder in place of the application:
 * actions are appended to a trace in order, and a posted dialog waits in a list until the test
 * runs it. Real files and symlinks in a temporary directory give the path comparison something to
 * resolve.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "desktop/windows_flavour_guard/edition_catalogue.hpp"
#include "desktop/windows_flavour_guard/edition_guard.hpp"
#include "tests/support/temp_dir.hpp"

namespace vyn::desktop::guard {
namespace {

// The language part must be exactly pt, in either case, before a separator or the end. Region and
// encoding do not matter, so pt-PT gets the Brazilian texts, while ptx-XX and p fall back to
// English.
TEST(EditionCatalogue, LocaleTable) {
    struct Row {
        std::string_view name;
        std::string_view key;
    };
    const Row rows[] = {{"pt-BR", "pt-BR"}, {"pt-PT", "pt-BR"},  {"PT_br", "pt-BR"}, {"pt", "pt-BR"},
                        {"pt_BR.UTF-8", "pt-BR"}, {"en-US", "en"}, {"es-419", "en"}, {"ptx-XX", "en"},
                        {"p", "en"},        {"", "en"},        {"C.UTF-8", "en"}, {"POSIX", "en"}};
    for (const auto& row : rows) EXPECT_EQ(catalogue_key(row.name), row.key) << row.name;
}

// An empty variable counts as unset: LC_ALL is blank at first, so LC_MESSAGES decides. Once LC_ALL
// is C it wins over the other two. With nothing set the name is empty, which the table above maps
// to English.
TEST(EditionCatalogue, LocaleComesFromTheFirstNonEmptyVariable) {
    runtime::MapEnv env{{"LC_ALL", ""}, {"LC_MESSAGES", "pt_BR.UTF-8"}, {"LANG", "en_US.UTF-8"}};
    EXPECT_EQ(user_locale_name(env), "pt_BR.UTF-8");
    env.set("LC_ALL", "C");
    EXPECT_EQ(user_locale_name(env), "C");
    EXPECT_EQ(user_locale_name(runtime::MapEnv{}), "");
}

TEST(EditionCatalogue, TextsWithTheProductName) {
    const auto en = edition_dialog_texts("en_US.UTF-8", "VYN Softphone");
    EXPECT_EQ(en.title, "VYN Softphone \u2014 choose an edition");
    EXPECT_TRUE(en.body.starts_with("Another installation of VYN Softphone is already open. The Microsoft Store"));
    EXPECT_NE(en.body.find("Windows session.\n\nTo switch editions"), std::string::npos);
    const auto pt = edition_dialog_texts("pt_BR.UTF-8", "VYN Softphone");
    EXPECT_EQ(pt.title, "VYN Softphone \u2014 escolha uma edi\u00e7\u00e3o");
    EXPECT_TRUE(pt.body.starts_with("Outra instala\u00e7\u00e3o de VYN Softphone j\u00e1 est\u00e1 aberta."));
    EXPECT_TRUE(pt.body.ends_with("abra-o novamente ap\u00f3s trocar de edi\u00e7\u00e3o."));
    // The product name is inserted as plain text and not searched again. Replacing inside the
    // inserted name would change this title, or go on without end.
    EXPECT_EQ(edition_dialog_texts("", "{app}{app}").title, "{app}{app} \u2014 choose an edition");
}

// Notes what the guard does; a dialog handed to the main loop waits in `posted`.
struct RecordingForwarding final : LaunchForwarding {
    std::vector<std::string> trace;
    std::vector<std::function<void()>> posted;
    // Set to false to act as an application whose link handling is not ready; the intake then
    // refuses and records nothing.
    bool links_set_up = true;

    void app_log(std::string_view level, std::string_view line) override {
        trace.push_back(std::string(level) + " " + std::string(line));
    }
    void show_dialog() override { trace.push_back("dialog"); }
    void post_dialog() override {
        // The closure keeps a pointer to this recorder, so it must be run while the recorder is
        // alive.
        posted.push_back([this] { show_dialog(); });
    }
    void show_main_window() override { trace.push_back("show main"); }
    bool deep_link_intake(const std::vector<std::string>& args) override {
        if (!links_set_up) return false;
        // Reads the second argument without a size check, so the guard may call this only for
        // launches that carry a link there.
        trace.push_back("intake " + args[1]);
        return true;
    }
};

struct GuardFixture : ::testing::Test {
    test::TempDir dir = *test::TempDir::make("guard");
    RecordingForwarding actions;
    // These references are shorthand for the recorder's own lists, so actions must be declared
    // before them.
    std::vector<std::string>& trace = actions.trace;
    std::vector<std::function<void()>>& posted = actions.posted;
    GuardContext context;

    void SetUp() override {
        std::filesystem::create_directories(dir.path() / "inst" / "bin");
        std::ofstream(dir.path() / "inst" / "bin" / "vyn") << "x";
        // The copy has the same content as the installed binary, so the tests show that location
        // and not content decides what counts as the same installation.
        std::ofstream(dir.path() / "copy") << "x";
        std::filesystem::create_symlink(dir.path() / "inst" / "bin" / "vyn", dir.path() / "on-path");
        context.own_executable = dir.path() / "inst" / "bin" / "vyn";
        context.layout = update::InstallLayout{dir.path() / "data" / "tech.tovra.softphone" / "app"};
    }
};

// An empty result means go on with the launch, and 0 is the exit code to stop with. The argument
// is an optional inside an optional: no outer value passes, an outer value holding a path passes,
// and an outer value with nothing inside is blocked with a log line and a dialog.
TEST_F(GuardFixture, PreHandoffCheck) {
    EXPECT_EQ(check_edition_before_handoff(actions, std::nullopt), std::nullopt);
    EXPECT_EQ(check_edition_before_handoff(actions, std::optional<std::filesystem::path>(dir.path() / "copy")),
              std::nullopt);
    EXPECT_TRUE(trace.empty());
    EXPECT_EQ(check_edition_before_handoff(actions, std::optional<std::filesystem::path>()), 0);
    EXPECT_EQ(trace, (std::vector<std::string>{"INFO Windows edition launch blocked before instance handoff", "dialog"}));
}

TEST_F(GuardFixture, ForwardedLaunches) {
    const auto own = dir.path() / "inst" / "bin" / "vyn";
    struct Row {
        const char* name;
        HandedOverLaunch launch;
        std::vector<std::string> trace;
        std::size_t posted;
    };
    const std::string blocked = "INFO Windows forwarded launch from another or unknown installation blocked";
    // A link is taken in only when it is the sole extra argument; adding --minimized drops it but
    // still shows the window. A launch with no arguments at all shows the window even though its
    // binary is unknown. Otherwise an unknown or different binary is logged and blocked, with the
    // dialog posted.
    const Row rows[] = {
        {"same binary with a link", {{"vyn", "tel:+123"}, "/tmp", own}, {"intake tel:+123", "show main"}, 0},
        {"through a link on PATH", {{"vyn", "tel:+1"}, "/", dir.path() / "on-path"}, {"intake tel:+1", "show main"}, 0},
        {"no link", {{"vyn"}, "/", own}, {"show main"}, 0},
        {"link with --minimized", {{"vyn", "tel:+1", "--minimized"}, "/", own}, {"show main"}, 0},
        {"no arguments", {{}, "/", std::nullopt}, {"show main"}, 0},
        {"a copy elsewhere", {{"vyn", "tel:+1"}, "/", dir.path() / "copy"}, {blocked}, 1},
        {"unknown binary", {{"vyn", "tel:+1"}, "/", std::nullopt}, {blocked}, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        trace.clear();
        posted.clear();
        forward_second_instance(actions, context, row.launch);
        // For blocked rows the trace holds just the log line at this point, which proves the
        // dialog was handed to the main loop and not shown inside the call.
        EXPECT_EQ(trace, row.trace);
        ASSERT_EQ(posted.size(), row.posted);
        if (!posted.empty()) {
            posted[0]();
            EXPECT_EQ(trace.back(), "dialog");
        }
    }
    // When the running program does not know its own path, nothing can be matched, so even a
    // launch from the same binary is blocked.
    context.own_executable.reset();
    trace.clear();
    forward_second_instance(actions, context, {{"vyn"}, "/", own});
    EXPECT_EQ(trace, std::vector<std::string>{blocked});
    // If the link cannot be taken in, the launch still brings up the main window.
    actions.links_set_up = false;
    context.own_executable = own;
    trace.clear();
    forward_second_instance(actions, context, {{"vyn", "tel:+1"}, "/", own});
    EXPECT_EQ(trace, std::vector<std::string>{"show main"});
}

TEST_F(GuardFixture, OneInstallationAcrossVersions) {
    const auto app = context.layout->app_root;
    for (auto v : {"1.0.0", "1.1.0"}) {
        std::filesystem::create_directories(app / "versions" / v);
        std::ofstream(app / "versions" / v / "vyn") << "x";
    }
    // The relative target is resolved from the directory holding the link, so current leads to
    // versions/1.1.0 under the app root.
    std::filesystem::create_directory_symlink("versions/1.1.0", app / "current");
    const auto on_path = dir.path() / "on-path";
    const auto own = dir.path() / "inst" / "bin" / "vyn";
    struct Row {
        const char* name;
        std::filesystem::path a, b;
        bool layout, same;
    };
    // With a layout, two binaries under its app root count as one installation whatever their
    // version, which matters while an old version still runs after an update. Outside it, paths
    // match when they resolve to the same file. Without a layout two versions are different, and a
    // missing binary matches nothing.
    const Row rows[] = {
        {"old version and current", app / "versions" / "1.0.0" / "vyn", app / "current" / "vyn", true, true},
        {"two versions", app / "versions" / "1.0.0" / "vyn", app / "versions" / "1.1.0" / "vyn", true, true},
        {"a version and a copy", app / "versions" / "1.0.0" / "vyn", dir.path() / "copy", true, false},
        {"a link and its target outside the layout", on_path, own, true, true},
        {"no layout: a link and its target", on_path, own, false, true},
        {"no layout: two versions", app / "versions" / "1.0.0" / "vyn", app / "versions" / "1.1.0" / "vyn", false,
         false},
        {"a missing binary", dir.path() / "gone", own, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto layout = row.layout ? context.layout : std::nullopt;
        // Both orders are checked because the answer must not depend on which side is the running
        // program.
        EXPECT_EQ(same_installation(row.a, row.b, layout), row.same);
        EXPECT_EQ(same_installation(row.b, row.a, layout), row.same);
    }
}

}  // namespace
}  // namespace vyn::desktop::guard
