#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "tests/support/eventually.hpp"
#include "tests/support/source_tree.hpp"
#include "tests/support/temp_dir.hpp"

namespace vyn::test {
namespace {

struct Outcome {
    int exit_code = -1;
    std::string output;
};

// Runs `command` in `dir` with its output in a file of the folder.
Outcome run_in(const TempDir& dir, const std::string& command) {
    const auto out = dir.file("run.out");
    const auto line = "cd '" + dir.path().string() + "' && " + command + " >'" + out.string() + "' 2>&1";
    const int status = std::system(line.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text_file(out)};
}

// Gone, or ended and not yet reaped.
bool has_ended(int pid) {
    const auto stat = read_text_file("/proc/" + std::to_string(pid) + "/stat");
    const auto state = stat.rfind(") ");
    return stat.empty() || (state != std::string::npos && stat.substr(state + 2, 1) == "Z");
}

std::string script(std::string_view name) { return "'" + source_file("scripts/" + std::string(name)).string() + "'"; }

// A stage that runs long (with a peer in a process group of its own, as the tests start
// theirs), built beside one that fails once the long one has started, and a stage that waits
// for the failing one.
constexpr std::string_view kStages =
    "SHELL := /bin/bash\n"
    ".PHONY: all long failing after\n"
    "all: long after\n"
    "long:\n"
    "\t$(step) --low-priority \"long\" bash -c 'echo $$$$ >long.pid; set -m; sleep 30 & echo $$! >peer.pid; wait'\n"
    "failing:\n"
    "\t$(step) \"failing\" bash -c 'until [ -s peer.pid ]; do sleep 0.1; done; echo why it failed; exit 8'\n"
    "after: failing\n"
    "\t$(step) \"after\" touch after.ran\n";

TEST(PipelineStages, AFailedStageStopsTheStagesBesideItAndHandsBackItsStatus) {
    auto dir = TempDir::make("stages");
    ASSERT_TRUE(dir) << dir.error();
    ASSERT_TRUE(dir->write_file("stages.mk", kStages));
    ASSERT_TRUE(dir->write_file("status", ""));
    // The run gets a session of its own, as scripts/test gives it a process group: a failed
    // stage stops that group.
    const auto outcome = run_in(*dir, "VYN_TEST_STATUS=status setsid -w make -f stages.mk -j -O step=" +
                                          script("test-step") + " 3>marks");

    EXPECT_NE(outcome.exit_code, 0) << outcome.output;
    EXPECT_EQ(read_text_file(dir->file("status")), "8\n");
    const auto marks = read_text_file(dir->file("marks"));
    EXPECT_NE(marks.find("== failing: FAILED (exit 8) ("), std::string::npos) << marks;
    // What the failed stage printed is shown, though make, which holds a stage's output until
    // it ends, is stopped with the run.
    EXPECT_NE((marks + outcome.output).find("why it failed"), std::string::npos) << marks << outcome.output;
    EXPECT_FALSE(std::filesystem::exists(dir->file("after.ran"))) << marks;
    EXPECT_EQ(marks.find("== long: done"), std::string::npos) << marks;
    for (const auto* pid_file : {"long.pid", "peer.pid"}) {
        SCOPED_TRACE(pid_file);
        const auto pid = read_text_file(dir->file(pid_file));
        ASSERT_FALSE(pid.empty());
        // Signalled, the peer goes a moment later, and its parent is gone: init reaps it.
        EXPECT_TRUE(eventually([&] { return has_ended(std::stoi(pid)); })) << "still runs";
    }
}

// A project whose tests are a steady one that counts its runs, one that fails once and then
// passes, and one that always fails; each test preset takes the steady one and one other.
constexpr std::string_view kProject =
    "cmake_minimum_required(VERSION 3.25)\n"
    "project(stage NONE)\n"
    "enable_testing()\n"
    "add_test(NAME steady COMMAND sh -c \"echo run >>steady.runs\")\n"
    "add_test(NAME flaky COMMAND sh -c \"if [ -e flaky.ran ]; then exit 0; fi; touch flaky.ran; exit 1\")\n"
    "add_test(NAME broken COMMAND false)\n";
constexpr std::string_view kPresets = R"({
  "version": 6,
  "configurePresets": [{ "name": "tree", "generator": "Ninja", "binaryDir": "${sourceDir}/build" }],
  "testPresets": [
    { "name": "flaky", "configurePreset": "tree", "filter": { "include": { "name": "^(steady|flaky)$" } } },
    { "name": "broken", "configurePreset": "tree", "filter": { "include": { "name": "^(steady|broken)$" } } }
  ]
})";

TEST(PipelineTestStage, FailedTestsRunOnceMoreAloneAndAFailureThatRepeatsEndsWithEight) {
    struct Case {
        const char* preset;
        int exit_code;
    };
    const Case cases[] = {{"flaky", 0}, {"broken", 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preset);
        auto dir = TempDir::make("test-stage");
        ASSERT_TRUE(dir) << dir.error();
        ASSERT_TRUE(dir->write_file("CMakeLists.txt", kProject));
        ASSERT_TRUE(dir->write_file("CMakePresets.json", kPresets));
        ASSERT_EQ(run_in(*dir, "cmake --preset tree").exit_code, 0);

        const auto outcome = run_in(*dir, script("test-ctest") + " build " + c.preset + " -j 2");
        EXPECT_EQ(outcome.exit_code, c.exit_code) << outcome.output;
        EXPECT_NE(outcome.output.find("== the failed tests once more"), std::string::npos) << outcome.output;
        EXPECT_EQ(read_text_file(dir->file("build/steady.runs")), "run\n") << "only the failed tests run again";
    }
}

}  // namespace
}  // namespace vyn::test
