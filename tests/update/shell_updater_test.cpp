/*
 * Exercises the Linux update from package bytes to a started new version, against a small
 * installation tree built in a temporary folder. Manifest checks and unpacking run in this
 * process, while the full hand-over uses a real child process that waits until the updater is
 * destroyed, swaps the `current` link and starts the stub. Installed supplies the tree and the
 * apply plan; HandOver adds an updater whose end_process just sets a flag. The stub records its
 * working folder and arguments beside itself, and that record tells a test which version was
 * started. Refusal tests compare the link and the version folders with their starting state, so a
 * half-applied package fails them too.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "desktop/platform/updater/apply_mode.hpp"
#include "desktop/platform/updater/apply_update.hpp"
#include "desktop/platform/updater/linux_shell_updater.hpp"
#include "desktop/platform/updater/package_manifest.hpp"
#include "tests/support/build_tree.hpp"
#include "tests/support/file_events.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/update/package_builder.hpp"

namespace vyn::desktop::platform {
namespace {

namespace fs = std::filesystem;
using test::TarEntry;
using Kind = TarEntry::Kind;
using namespace std::chrono_literals;

constexpr const char* kId = "tech.tovra.softphone";

// The values go in unescaped, so callers must pass text without quotes or backslashes. The doubled
// braces are fmt's way to write literal ones.
std::string manifest_json(std::string_view identifier, std::string_view version,
                          std::string_view executable) {
    return fmt::format(R"({{"identifier":"{}","version":"{}","executable":"{}"}})", identifier,
                       version, executable);
}

// app/versions/0.2.50 (an older leftover), app/versions/0.2.57 with its stub, current -> 0.2.57.
struct Installed {
    // Declared first because members are initialised in declaration order and both paths below are
    // derived from it.
    test::TempDir dir = *test::TempDir::make("layout");
    fs::path app = dir.path() / "app";
    // A sibling of app that no package entry may reach; refusal tests look here for stray files.
    fs::path outside = dir.path() / "outside";

    Installed() {
        fs::create_directories(app / "versions/0.2.50");
        fs::create_directories(app / "versions/0.2.57/bin");
        fs::create_directories(outside);
        const auto stub = app / "versions/0.2.57/bin/stub";
        std::ofstream(stub) << vyn::test::stub_program();
        // A file written through a stream has no execute bit, and the stub has to be startable
        // through `current`.
        fs::permissions(stub, fs::perms::owner_all);
        // The target is relative to app, the folder that holds the link, so current_target() gives
        // "versions/0.2.57" and not a temporary absolute path.
        fs::create_directory_symlink("versions/0.2.57", app / "current");
    }
    // Each call overwrites the same package.tar.gz, so a plan made earlier would then point at the
    // later bytes. The unnamed stream closes at the end of its statement, so the file is complete
    // before the path is returned.
    fs::path stage(std::string_view bytes) const {
        const auto path = dir.path() / "package.tar.gz";
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // Building a plan already writes the package to disk. relaunch is off, so a test that wants
    // the stub started has to run it itself.
    ApplyPlan plan(std::string_view bytes, std::string version = "0.2.58") const {
        return {.app_root = app,
                .package = stage(bytes),
                .identifier = kId,
                .version = std::move(version),
                .relaunch = false,
                .args = {},
                .working_directory = {},
                .previous_executable = app / "current/bin/stub"};
    }
    // read_symlink returns the text stored in the link without resolving it, so the answer does
    // not depend on the target being there.
    std::string current_target() const { return fs::read_symlink(app / "current").string(); }
    std::vector<std::string> versions() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(app / "versions"))
            names.push_back(entry.path().filename());
        // Directory iteration has no defined order; sorting lets tests compare with a literal
        // list.
        std::sort(names.begin(), names.end());
        return names;
    }
};

// The apply process goes on a moment after the program it started: waits for the removal.
bool gone_soon(const fs::path& path) {
    // The parent folder is watched because removing a name is a change to its folder, and the path
    // itself may already be gone.
    return test::when_changed(path.parent_path(), [&] { return !fs::exists(path); });
}

// Each row pairs a package with the version that was offered, and the two must be equal: a
// manifest saying 0.2.58 is refused for an offer of 0.2.580 although one begins with the other.
TEST(PackageManifest, AcceptsOnlyAPackageOfThisApplicationAtTheOfferedVersion) {
    struct Row {
        std::string name;
        std::string bytes;
        std::string version;
        bool accepted;
    };
    // The archive holds the manifest alone. The "dot slash names" row is accepted with no bin/x in
    // it, so this reader judges what the manifest says and not whether the executable exists;
    // put_update_in_place checks that.
    const auto with_manifest = [](std::string text, std::string path = "update-manifest.json") {
        return test::tar_gz({{.path = std::move(path), .content = std::move(text)}});
    };
    // The "version not a folder name" row offers the same "../0.2.58" that its manifest holds, so
    // a mismatch cannot be what refuses it. "bin/../../x" enters bin, comes back to the top and
    // then climbs one level above it.
    const Row rows[] = {
        {"plain", test::stub_package("0.2.58"), "0.2.58", true},
        {"dot slash names",
         with_manifest(manifest_json(kId, "0.2.58", "bin/x"), "./update-manifest.json"), "0.2.58",
         true},
        {"older package replayed as newer", test::stub_package("0.2.57"), "0.2.58", false},
        {"version prefix", test::stub_package("0.2.58"), "0.2.580", false},
        {"another application", with_manifest(manifest_json("tech.other.app", "0.2.58", "bin/x")),
         "0.2.58", false},
        {"version not a folder name", with_manifest(manifest_json(kId, "../0.2.58", "bin/x")),
         "../0.2.58", false},
        {"absolute executable", with_manifest(manifest_json(kId, "0.2.58", "/bin/sh")), "0.2.58",
         false},
        {"executable leaves the tree", with_manifest(manifest_json(kId, "0.2.58", "bin/../../x")),
         "0.2.58", false},
        {"manifest below the top",
         with_manifest(manifest_json(kId, "0.2.58", "bin/x"), "sub/update-manifest.json"), "0.2.58",
         false},
        {"manifest missing a key",
         with_manifest(R"({"identifier":"tech.tovra.softphone","version":"0.2.58"})"), "0.2.58",
         false},
        {"manifest not JSON", with_manifest("identifier=tech.tovra.softphone"), "0.2.58", false},
        {"manifest is a folder",
         test::tar_gz({{.path = "update-manifest.json", .kind = Kind::folder}}), "0.2.58", false},
        {"not gzip", "PK\x03\x04 not a tar", "0.2.58", false},
        {"empty", "", "0.2.58", false},
    };
    for (const auto& row : rows) {
        auto manifest = read_package_manifest(row.bytes, kId, row.version);
        EXPECT_EQ(manifest.has_value(), row.accepted) << row.name;
        // An accepted result has no error to read, so a row that was wrongly accepted is reported
        // by the check above and skipped here.
        if (!row.accepted && !manifest) {
            EXPECT_EQ(manifest.error(), kNotAnInstaller) << row.name;
        }
    }
}

// The tree starts with 0.2.50 and 0.2.57 and `current` on the latter. Applying 0.2.58 must remove
// the older leftover and keep the version just replaced.
TEST(ApplyUpdate, PutsTheNewVersionInPlaceAndKeepsOnlyThePreviousOne) {
    Installed installed;
    auto entries = test::stub_package_entries("0.2.58");
    // 06755 is the setuid and setgid bits (06000) on top of 0755. Unpacking has to drop the first
    // part and keep the second.
    entries.push_back({.path = "bin/helper", .content = "x", .mode = 06755});
    // Both links stay inside the tree and so are accepted. A symlink's target is read from the
    // folder that holds the link, a hard link's from the top of the package, hence "bin" here and
    // "bin/stub" below.
    entries.push_back({.path = "lib", .kind = Kind::symlink, .link = "bin"});
    entries.push_back({.path = "bin/stub-again", .kind = Kind::hardlink, .link = "bin/stub"});
    auto placed = put_update_in_place(installed.plan(test::tar_gz(entries)));

    ASSERT_TRUE(placed) << placed.error();
    // The path returned goes through `current`, so it names whichever version the link points to
    // and not the folder of 0.2.58.
    EXPECT_EQ(*placed, installed.app / "current/bin/stub");
    EXPECT_EQ(installed.current_target(), "versions/0.2.58");
    EXPECT_EQ(installed.versions(), (std::vector<std::string>{"0.2.57", "0.2.58"}));
    struct stat helper {};
    // stat follows `current`, so this reads the mode of the unpacked file in the new version
    // folder.
    ASSERT_EQ(::stat((installed.app / "current/bin/helper").c_str(), &helper), 0);
    EXPECT_EQ(helper.st_mode & (S_ISUID | S_ISGID), 0u);
    EXPECT_EQ(helper.st_mode & 0777, 0755u);
    EXPECT_TRUE(fs::is_symlink(installed.app / "current/lib"));
    EXPECT_TRUE(fs::exists(installed.app / "current/bin/stub-again"));
}

// Each bad entry is added to a package that is otherwise accepted, so it alone causes the refusal.
// The version list must still hold both old folders: neither a partly unpacked 0.2.58 nor an early
// removal of 0.2.50 passes.
TEST(ApplyUpdate, RefusesTheWholePackageAndLeavesCurrentAsItWas) {
    struct Row {
        std::string name;
        std::vector<TarEntry> extra;
        // Matched as a substring; rows where it matters which entry is blamed include its quoted
        // name.
        std::string error_part;
    };
    // Paths are counted from the package's top, link targets from the link's folder.
    // "bin/../../evil" ends one level above the top, and so does "../../outside" seen from
    // bin/out: the first step leaves bin, the second leaves the tree.
    const Row rows[] = {
        {"dot-dot path",
         {{.path = "../evil", .content = "x"}},
         "\"../evil\" leaves the installation folder"},
        {"dot-dot inside",
         {{.path = "bin/../../evil", .content = "x"}},
         "leaves the installation folder"},
        {"absolute path",
         {{.path = "/tmp/vyn-update-absolute-evil", .content = "x"}},
         "leaves the installation folder"},
        {"link leaving the tree",
         {{.path = "bin/out", .kind = Kind::symlink, .link = "../../outside"}},
         "links outside the installation folder"},
        {"absolute link",
         {{.path = "etc", .kind = Kind::symlink, .link = "/etc"}},
         "links outside"},
        {"hard link leaving the tree",
         {{.path = "bin/pw", .kind = Kind::hardlink, .link = "../outside/x"}},
         "links outside"},
        {"device node",
         {{.path = "bin/null", .kind = Kind::char_device, .mode = 0666}},
         "\"bin/null\" is not a file, a folder or a link"},
        {"fifo", {{.path = "bin/pipe", .kind = Kind::fifo}}, "is not a file, a folder or a link"},
    };
    for (const auto& row : rows) {
        // A fresh tree for each row, so that no row can pass or fail because of what an earlier
        // one left.
        Installed installed;
        auto entries = test::stub_package_entries("0.2.58");
        entries.insert(entries.end(), row.extra.begin(), row.extra.end());
        auto placed = put_update_in_place(installed.plan(test::tar_gz(entries)));
        ASSERT_FALSE(placed) << row.name;
        EXPECT_NE(placed.error().find(row.error_part), std::string::npos)
            << row.name << ": " << placed.error();
        EXPECT_EQ(installed.current_target(), "versions/0.2.57") << row.name;
        EXPECT_EQ(installed.versions(), (std::vector<std::string>{"0.2.50", "0.2.57"})) << row.name;
        EXPECT_TRUE(fs::is_empty(installed.outside)) << row.name;
        EXPECT_FALSE(fs::exists(installed.dir.path() / "evil")) << row.name;
    }
    // This path lies outside the temporary folder and is the same for every run, so it is checked
    // once after the rows; a file left there by anything else would fail the test as well.
    EXPECT_FALSE(fs::exists("/tmp/vyn-update-absolute-evil"));
}

// Links judged by where they lead on disk once every link is in place, whatever their
// names say and in whatever order they come; nothing is ever written through a link.
TEST(ApplyUpdate, RefusesLinksThatLeadOutOfTheTreeThroughOtherLinks) {
    // As text, "s/.." cancels out to the top folder and looks harmless. On disk `s` already leads
    // to the top, so the ".." after it steps above the tree. Neither link gives this away when
    // looked at alone.
    const TarEntry dot{.path = "s", .kind = Kind::symlink, .link = "."};
    const TarEntry up{.path = "l", .kind = Kind::symlink, .link = "s/.."};
    struct Row {
        std::string name;
        std::vector<TarEntry> extra;
        std::string error_part;
    };
    // The pair comes in both orders because a link may be unpacked before the one it depends on.
    // In the "deeper" row d/e leads back to d, so "e/../.." goes from d to the top and then above
    // it, while the text alone would stop at the top.
    const Row rows[] = {
        {"a link to itself, then up through it", {dot, up}, "\"l\" links outside the installation folder"},
        {"the same the other way round", {up, dot}, "\"l\" links outside the installation folder"},
        {"a link to a link that leaves",
         {dot, up, {.path = "bin/to", .kind = Kind::symlink, .link = "../l"}},
         "links outside the installation folder"},
        {"deeper through a folder",
         {{.path = "d/e", .kind = Kind::symlink, .link = "."}, {.path = "d/f", .kind = Kind::symlink, .link = "e/../.."}},
         "\"d/f\" links outside the installation folder"},
        {"a file written through a link", {dot, {.path = "s/evil", .content = "x"}}, "passes through a link"},
        {"a file written through a link that leaves",
         {dot, up, {.path = "l/outside/evil", .content = "x"}},
         "passes through a link"},
        {"a hard link to a link that leaves", {dot, up, {.path = "hl", .kind = Kind::hardlink, .link = "l"}},
         "links outside the installation folder"},
        {"a hard link through a link",
         {dot, up, {.path = "pw", .kind = Kind::hardlink, .link = "l/outside/secret"}},
         "passes through a link"},
    };
    for (const auto& row : rows) {
        Installed installed;
        // A known file outside the installation: the checks below notice if it was changed.
        std::ofstream(installed.outside / "secret") << "kept";
        auto entries = test::stub_package_entries("0.2.58");
        entries.insert(entries.end(), row.extra.begin(), row.extra.end());
        auto placed = put_update_in_place(installed.plan(test::tar_gz(entries)));
        ASSERT_FALSE(placed) << row.name;
        EXPECT_NE(placed.error().find(row.error_part), std::string::npos) << row.name << ": " << placed.error();
        EXPECT_EQ(installed.current_target(), "versions/0.2.57") << row.name;
        EXPECT_EQ(installed.versions(), (std::vector<std::string>{"0.2.50", "0.2.57"})) << row.name;
        EXPECT_EQ(test::read_text_file(installed.outside / "secret"), "kept") << row.name;
        // The one entry is `secret` itself, so a file added beside it fails the row even when
        // `secret` is intact.
        EXPECT_EQ(std::distance(fs::directory_iterator(installed.outside), fs::directory_iterator{}), 1) << row.name;
        // `evil` is looked for at three levels, because where a followed link would land depends
        // on the folder the package is unpacked in.
        EXPECT_FALSE(fs::exists(installed.dir.path() / "evil")) << row.name;
        EXPECT_FALSE(fs::exists(installed.app / "evil")) << row.name;
        EXPECT_FALSE(fs::exists(installed.app / "versions/evil")) << row.name;
    }
}

// The executable is what `current/<executable>` starts: never through a link.
TEST(ApplyUpdate, RefusesAnExecutableReachedThroughALink) {
    // Puts the manifest in front of the given entries, which are taken by value so that the
    // insertion stays local to the call.
    const auto with = [](std::string executable, std::vector<TarEntry> entries) {
        entries.insert(entries.begin(),
                       {.path = "update-manifest.json",
                        .content = manifest_json(kId, "0.2.58", executable)});
        return test::tar_gz(entries);
    };
    // A regular file with the execute bit, so in both rows bin/stub would resolve to something
    // that can be started. The links also stay inside the tree: "../real/stub" goes from bin to
    // the top and into real. What remains to refuse is the link on the way to the executable.
    const TarEntry real{.path = "real/stub", .content = "#!/bin/sh\n", .mode = 0755};
    const std::pair<std::string, std::string> rows[] = {
        {"a linked folder", with("bin/stub", {real, {.path = "bin", .kind = Kind::symlink, .link = "real"}})},
        {"a linked file", with("bin/stub", {real, {.path = "bin/stub", .kind = Kind::symlink, .link = "../real/stub"}})},
    };
    for (const auto& [name, bytes] : rows) {
        Installed installed;
        auto placed = put_update_in_place(installed.plan(bytes));
        ASSERT_FALSE(placed) << name;
        EXPECT_EQ(placed.error(), "the package's executable \"bin/stub\" is missing or not executable") << name;
        EXPECT_EQ(installed.current_target(), "versions/0.2.57") << name;
    }
}

TEST(ApplyUpdate, RefusesAPackageWithoutItsExecutableOrForAnotherVersion) {
    const auto without_exec = [] {
        auto entries = test::stub_package_entries("0.2.58");
        // Relies on the executable being the last entry of the stub package; the "executable
        // missing" row likewise relies on the manifest being the first.
        entries.back().mode = 0644;
        return test::tar_gz(entries);
    };
    struct Row {
        std::string name;
        std::string bytes;
        std::string version;
        std::string error;
    };
    // The last two rows fail at different checks. A 0.2.59 package offered as 0.2.58 does not
    // match its manifest, while 0.2.57 offered as 0.2.57 does match and is refused because its
    // folder is the one `current` points to.
    const Row rows[] = {
        {"executable not executable", without_exec(), "0.2.58",
         "the package's executable \"bin/stub\" is missing or not executable"},
        {"executable missing", test::tar_gz({test::stub_package_entries("0.2.58").front()}),
         "0.2.58", "the package's executable \"bin/stub\" is missing or not executable"},
        {"manifest of another version", test::stub_package("0.2.59"), "0.2.58",
         std::string(kNotAnInstaller)},
        {"the installed version again", test::stub_package("0.2.57"), "0.2.57",
         "version 0.2.57 is the installed one"},
    };
    for (const auto& row : rows) {
        Installed installed;
        auto placed = put_update_in_place(installed.plan(row.bytes, row.version));
        ASSERT_FALSE(placed) << row.name;
        EXPECT_EQ(placed.error(), row.error) << row.name;
        EXPECT_EQ(installed.current_target(), "versions/0.2.57") << row.name;
        EXPECT_EQ(installed.versions(), (std::vector<std::string>{"0.2.50", "0.2.57"})) << row.name;
    }
}

// The apply process killed (as by a crash or a power cut) after the unpack, before the
// swap and after it: `current` names a whole version that starts, and the next apply
// clears what the killed one left.
TEST(ApplyMode, KilledAtAnyStepLeavesAnInstallationThatStarts) {
    // Each pair is the step at which the child is killed and the target `current` must have
    // afterwards. The link changes in one step, so there is no third outcome to expect.
    const std::pair<std::string, std::string> steps[] = {
        {"unpacked", "versions/0.2.57"}, {"placed", "versions/0.2.57"}, {"swapped", "versions/0.2.58"}};
    for (const auto& [step, expected] : steps) {
        Installed installed;
        auto plan = installed.plan(test::stub_package("0.2.58"));
        // The arguments come without a program name, so the probe's path is put in front to serve
        // as argv[0].
        auto args = apply_mode_args(plan);
        args.insert(args.begin(), test::build_tree_file(VYN_UPDATE_APPLY_PROBE).string());
        // Everything the child needs is made before the fork: it only makes system calls.
        std::vector<char*> argv;
        // These pointers refer to the strings inside args, so args must not be changed or moved
        // before the child has called execve.
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::string kill_at = "VYN_TEST_APPLY_KILL_AT=" + step;
        // Put ahead of the inherited environment, so a lookup that takes the first match finds
        // this value and not one set outside the test.
        std::vector<char*> envp{kill_at.data()};
        for (char** var = environ; *var; ++var) envp.push_back(*var);
        envp.push_back(nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // A read from /dev/null gives end of file at once, so a program waiting on descriptor
            // 3 for its parent to end goes straight on. The descriptor is opened without
            // close-on-exec and so survives execve.
            const int null = ::open("/dev/null", O_RDONLY);
            ::dup2(null, 3);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A normal exit would mean that the step was not reached, and exit code 127 that the probe
        // could not be started; both stop the test here.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << step << " status " << status;
        EXPECT_EQ(installed.current_target(), expected) << step;

        // Starting the stub through `current` shows that the link names a complete version. The
        // record then appears in that version's own folder: first the working folder, inherited
        // from this test, then one argument per line.
        const auto stub = installed.app / "current/bin/stub";
        ASSERT_EQ(std::system(("'" + stub.string() + "' started").c_str()), 0) << step;
        EXPECT_EQ(test::read_text_file(installed.app / expected / "bin/stub.argv"), fs::current_path().string() + "\nstarted\n")
            << step;

        // After the swap 0.2.58 is the installed version, and applying it again would be refused
        // for that reason, so the retry covers just the two earlier steps.
        if (expected == "versions/0.2.58") continue;
        auto again = put_update_in_place(installed.plan(test::stub_package("0.2.58")));
        ASSERT_TRUE(again) << step << ": " << again.error();
        EXPECT_EQ(installed.current_target(), "versions/0.2.58") << step;
        EXPECT_EQ(installed.versions(), (std::vector<std::string>{"0.2.57", "0.2.58"})) << step;
        // The retry must leave no entry with this prefix beside `current`, whichever step the
        // killed run had reached.
        for (const auto& entry : fs::directory_iterator(installed.app))
            EXPECT_FALSE(entry.path().filename().string().starts_with(".current-")) << step << " " << entry.path();
    }
}

TEST(ApplyMode, ArgumentsCarryThePlanThroughUnchanged) {
    // The values are picked to show any loss on the way: args starts with a "--" of its own, holds
    // an argument with a space and ends with an empty one. Splitting on spaces, dropping empty
    // arguments or cutting at the wrong "--" would change the list. The paths need not exist,
    // since nothing is applied here.
    ApplyPlan plan{
        .app_root = "/home/u/.local/share/tech.tovra.softphone/app",
        .package = "/home/u/.local/share/tech.tovra.softphone/app-update-x/package.tar.gz",
        .identifier = kId,
        .version = "0.2.58",
        .relaunch = true,
        .args = {"--", "--minimized", "tel:+4930 1234", ""},
        .working_directory = "/home/u/some folder",
        .previous_executable =
            "/home/u/.local/share/tech.tovra.softphone/app/current/bin/vyn-softphone",
        .downloaded_file = "/home/u/.local/share/tech.tovra.softphone/update/0.2.58.part"};
    auto args = apply_mode_args(plan);
    args.insert(args.begin(), "/x/vyn-softphone");
    // The identifier is supplied by the caller at this point and is not among the fields compared
    // below.
    auto parsed = parse_apply_mode_args(args, kId);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->app_root, plan.app_root);
    EXPECT_EQ(parsed->package, plan.package);
    EXPECT_EQ(parsed->version, plan.version);
    EXPECT_TRUE(parsed->relaunch);
    EXPECT_EQ(parsed->args, plan.args);
    EXPECT_EQ(parsed->working_directory, plan.working_directory);
    EXPECT_EQ(parsed->previous_executable, plan.previous_executable);
    EXPECT_EQ(parsed->downloaded_file, plan.downloaded_file);

    // The first two rows are ordinary starts. The other four each have one flaw: the closing "--"
    // is missing, the relaunch word is unknown, the application folder is relative, or the
    // downloaded file is relative.
    const std::vector<std::vector<std::string>> others = {
        {"/x/vyn-softphone"},
        {"/x/vyn-softphone", "--minimized"},
        {"/x/vyn-softphone", "--apply-update", "/a", "/p", "1", "relaunch", "/w", "/e", "/d"},
        {"/x/vyn-softphone", "--apply-update", "/a", "/p", "1", "maybe", "/w", "/e", "/d", "--"},
        {"/x/vyn-softphone", "--apply-update", "a", "/p", "1", "relaunch", "/w", "/e", "/d", "--"},
        {"/x/vyn-softphone", "--apply-update", "/a", "/p", "1", "relaunch", "/w", "/e", "d", "--"},
    };
    for (const auto& other : others)
        EXPECT_FALSE(parse_apply_mode_args(other, kId)) << other.size();
    // An ordinary command line gives a false result, by which a caller can tell that this start is
    // not an apply run.
    EXPECT_FALSE(run_apply_mode({"/x/vyn-softphone", "--minimized"}, kId));
}

// Member order matters: cwd and download are derived from installed, which is therefore declared
// first. The constructor may use download although it is declared further down, because its body
// runs after all members are initialised.
struct HandOver {
    Installed installed;
    // Set by end_process in place of ending the process, so the test lives on and can look at what
    // follows.
    bool ended = false;
    fs::path cwd = installed.dir.path() / "started here";

    HandOver() {
        fs::create_directories(cwd);
        fs::create_directories(download.parent_path());
        std::ofstream(download) << "the downloaded package";
    }
    // The download the bytes came from, as the update's download folder holds it.
    fs::path download = installed.dir.path() / "update" / "0.2.58.part";

    // The callback captures this, so the HandOver must outlive the updater. apply_program is what
    // gets started as the apply process, and a path that does not exist makes that start fail. The
    // stable executable goes through `current`, so it means the old version before the swap and
    // the new one after it.
    std::unique_ptr<LinuxShellUpdater> updater(fs::path apply_program = test::build_tree_file(VYN_UPDATE_APPLY_PROBE)) {
        return std::make_unique<LinuxShellUpdater>(LinuxUpdaterSetup{
            .app_root = installed.app,
            .self_executable = std::move(apply_program),
            .stable_executable = installed.app / "current/bin/stub",
            .identifier = kId,
            .args = {"--minimized", "tel:+49 30"},
            .working_directory = cwd,
            .end_process = [this] { ended = true; },
        });
    }
    // Staging folders are made beside app, not inside it. They are matched by prefix because the
    // rest of the name is not known here.
    std::vector<fs::path> staging_folders() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(installed.dir.path())) {
            if (entry.path().filename().string().starts_with("app-update-"))
                found.push_back(entry.path());
        }
        return found;
    }
};

// install() stages the package, starts the apply process and calls end_process, but the child
// holds back until updater.reset() lets go of the pipe, which plays the part of the application
// ending. From then on two processes run side by side, so the first result has to be waited for.
TEST(LinuxShellUpdater, StagesTheBytesWaitsForTheEndThenSwapsAndRelaunches) {
    HandOver hand;
    const auto package = test::stub_package("0.2.58");
    auto updater = hand.updater();
    auto installed =
        updater->install({.version = "0.2.58", .package = package, .relaunch = true, .downloaded_file = hand.download});
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_TRUE(hand.ended);

    const auto staging = hand.staging_folders();
    ASSERT_EQ(staging.size(), 1u);
    // perms::all keeps the nine read, write and execute bits, so exactly 0700 is expected: group
    // and others get no access to the folder in which the package waits.
    EXPECT_EQ(fs::status(staging[0]).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(test::read_text_file(staging[0] / "package.tar.gz"), package);
    // While this process holds the pipe the installation stays as it is.
    EXPECT_EQ(hand.installed.current_target(), "versions/0.2.57");

    updater.reset();
    // The stub is started after the swap and the removal of old versions, so once its record
    // exists the link, the version list and the log can be read directly. The staged files go
    // after the start, which is why they are polled for at the end.
    auto record = vyn::test::wait_for_stub_record(hand.installed.app / "versions/0.2.58/bin/stub.argv");
    ASSERT_TRUE(record) << test::read_text_file(staging[0] / "apply.log");
    // The spaces in the folder name and in "tel:+49 30" show that neither was split on the way
    // through two processes.
    EXPECT_EQ(*record, hand.cwd.string() + "\n--minimized\ntel:+49 30\n");
    EXPECT_EQ(hand.installed.current_target(), "versions/0.2.58");
    EXPECT_EQ(hand.installed.versions(), (std::vector<std::string>{"0.2.57", "0.2.58"}));
    const auto log = test::read_text_file(staging[0] / "apply.log");
    EXPECT_NE(log.find("applying update 0.2.58"), std::string::npos) << log;
    // Once the new version started, neither the staged copy nor the download is left.
    EXPECT_TRUE(gone_soon(staging[0] / "package.tar.gz"));
    EXPECT_TRUE(gone_soon(hand.download));
}

TEST(LinuxShellUpdater, ATamperedTreeIsNotAppliedAndThePreviousVersionComesBack) {
    HandOver hand;
    auto entries = test::stub_package_entries("0.2.58");
    // The manifest is in order, so install() accepts the package and succeeds; the bad entry comes
    // to light when the apply process unpacks it. The refusal can therefore be seen just in the
    // log and in which version is started.
    entries.push_back({.path = "../evil", .content = "x"});
    auto updater = hand.updater();
    ASSERT_TRUE(updater->install(
        {.version = "0.2.58", .package = test::tar_gz(entries), .relaunch = true, .downloaded_file = hand.download}));
    updater.reset();

    // A refused update still ends with a running application: the old version gets the same
    // working folder and arguments the new one would have had.
    auto record = vyn::test::wait_for_stub_record(hand.installed.app / "versions/0.2.57/bin/stub.argv");
    ASSERT_TRUE(record);
    EXPECT_EQ(*record, hand.cwd.string() + "\n--minimized\ntel:+49 30\n");
    EXPECT_EQ(hand.installed.current_target(), "versions/0.2.57");
    EXPECT_FALSE(fs::exists(hand.installed.dir.path() / "evil"));
    const auto log = test::read_text_file(hand.staging_folders().at(0) / "apply.log");
    EXPECT_NE(
        log.find(
            "update 0.2.58 not applied: package entry \"../evil\" leaves the installation folder"),
        std::string::npos)
        << log;
    // The staged copy is gone; the download stays for another try.
    EXPECT_TRUE(gone_soon(hand.staging_folders().at(0) / "package.tar.gz"));
    EXPECT_TRUE(fs::exists(hand.download));
}

TEST(LinuxShellUpdater, AnApplyProcessThatCannotStartLeavesNoStagingFolder) {
    HandOver hand;
    // The failure is known before install() returns, so end_process must not be called: the
    // running application stays, and the caller gets the error.
    auto updater = hand.updater(hand.installed.dir.path() / "no-such-program");
    auto installed = updater->install({.version = "0.2.58", .package = test::stub_package("0.2.58"), .relaunch = true});
    ASSERT_FALSE(installed);
    EXPECT_TRUE(installed.error().starts_with("failed to start the update: ")) << installed.error();
    EXPECT_FALSE(hand.ended);
    EXPECT_TRUE(hand.staging_folders().empty());
    EXPECT_EQ(hand.installed.current_target(), "versions/0.2.57");
}

TEST(LinuxShellUpdater, RefusesAForeignPackageBeforeItStagesAnything) {
    HandOver hand;
    auto updater = hand.updater();
    // The manifest says 0.2.57 and the offer 0.2.58, so the running process can refuse on the
    // manifest alone, without a staging folder or a child process.
    auto installed = updater->install(
        {.version = "0.2.58", .package = test::stub_package("0.2.57"), .relaunch = true});
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), kNotAnInstaller);
    EXPECT_FALSE(hand.ended);
    EXPECT_TRUE(hand.staging_folders().empty());
}

}  // namespace
}  // namespace vyn::desktop::platform
