/*
 * Runs the scripts/check-layers script as a child process on small source trees in temp folders,
 * and checks its exit code and printed lines. Each case writes an ARCHITECTURE.md and then its own
 * files, and run_check captures what the script prints. The expected codes are 0 for a tree that
 * keeps to its floors, 1 for reported includes or folders, and 2 for an architecture text that is
 * refused.
 */
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/source_tree.hpp"
#include "tests/support/temp_dir.hpp"

namespace vyn::test {
namespace {

// Floors for a small tree: core/base under core/top, desktop/low under the two peers
// desktop/left and desktop/right; the desktop sees core/base only through its face.
constexpr std::string_view kArchitecture = R"(# A house

## Layers

Some words first.

```layers
core/base            # the bottom
core/top
desktop/low
desktop/left  desktop/right   # peers
```

```faces
core/base  face.hpp  records/*   # what the desktop may include of it
```

## Another section

```layers
desktop/ignored
```
)";

struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // path, text
    int exit_code;
    std::vector<std::string> reported;  // lines the check must print
};

// An exit_code of -1 means the check did not end by a normal exit. It cannot be mistaken for a
// real code, since those range from 0 to 255.
struct Outcome {
    int exit_code = -1;
    std::string output;
};

// Runs the script through the shell and reads its output back from check.out, which lies at the
// root of the checked tree, outside core and desktop. The paths stand in single quotes, so they
// may hold blanks but no single quote.
Outcome run_check(const TempDir& dir) {
    const auto out = dir.file("check.out");
    // The order of the redirections matters: 2>&1 has to follow the one to the file, or error text
    // would go to the test's own output.
    const auto command = "'" + source_file("scripts/check-layers").string() + "' '" + dir.path().string() + "' >'" +
                         out.string() + "' 2>&1";
    // std::system returns a wait status, not the exit code, so it has to be decoded before it is
    // compared.
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text_file(out)};
}

TEST(LayerCheck, IncludesAreHeldToTheDeclaredFloors) {
    // Many of the included headers do not exist in the tree, so the verdict has to come from the
    // path in the include. Line numbers count from 1 with blank lines included, hence ":3:" for
    // the include in core/base/b.hpp. The last case includes desktop/ignored, which is listed only
    // in a block outside the "## Layers" section and so has no floor.
    const Case cases[] = {
        {"downward and own-folder includes pass",
         {{"core/top/a.hpp", "#include \"core/base/b.hpp\"\n#include \"core/top/c.hpp\"\n#include <vector>\n"},
          {"desktop/left/d.cpp", "#include \"desktop/low/e.hpp\"\n#include \"core/top/a.hpp\"\n"},
          {"desktop/left/deep/f.cpp", "#include \"desktop/left/d.hpp\"\n"}},
         0,
         {}},
        {"an include of a floor above is reported with its line",
         {{"core/base/b.hpp", "#pragma once\n\n#include \"core/top/a.hpp\"\n"}},
         1,
         {"core/base/b.hpp:3: includes core/top/a.hpp, a floor above core/base"}},
        {"a core file including the desktop climbs",
         {{"core/top/sub/a.cpp", "#include <desktop/low/e.hpp>\n"}},
         1,
         {"core/top/sub/a.cpp:1: includes desktop/low/e.hpp, a floor above core/top"}},
        {"peers on one floor may not include each other",
         {{"desktop/left/d.cpp", "#include \"desktop/right/g.hpp\"\n"}},
         1,
         {"desktop/left/d.cpp:1: includes desktop/right/g.hpp, of desktop/right on the same floor"}},
        {"a folder without a floor is reported",
         {{"desktop/stray/h.cpp", "int h;\n"}},
         1,
         {"desktop/stray/: folder has no floor in ARCHITECTURE.md"}},
        {"the other part includes a folder's face and records; its own part any header",
         {{"desktop/low/e.cpp", "#include \"core/base/face.hpp\"\n#include \"core/base/records/r.hpp\"\n"},
          {"core/top/a.cpp", "#include \"core/base/inner.hpp\"\n"}},
         0,
         {}},
        {"the other part including a header behind the face is reported",
         {{"desktop/left/d.cpp", "#include \"core/base/face.hpp\"\n#include \"core/base/calls/inner.hpp\"\n"}},
         1,
         {"desktop/left/d.cpp:2: includes core/base/calls/inner.hpp, not of the face of core/base"}},
        {"an include of a folder without a floor is reported",
         {{"desktop/low/e.cpp", "#include \"desktop/ignored/i.hpp\"\n"}},
         1,
         {"desktop/low/e.cpp:1: includes desktop/ignored/i.hpp, whose folder has no floor"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case keeps the files of one case from being reported in the next.
        auto dir = TempDir::make("layers");
        ASSERT_TRUE(dir) << dir.error();
        ASSERT_TRUE(dir->write_file("ARCHITECTURE.md", kArchitecture));
        // All declared folders are made, even those a case leaves empty, so the trees differ only
        // in the case's own files.
        for (const auto& folder : {"core/base", "core/top", "desktop/low", "desktop/left", "desktop/right"})
            std::filesystem::create_directories(dir->path() / folder);
        for (const auto& [path, text] : c.files) {
            // Paths may go deeper than a floor, as core/top/sub/a.cpp does, or name a folder
            // without one, as desktop/stray/h.cpp does, so the parent has to be made first.
            std::filesystem::create_directories((dir->path() / path).parent_path());
            ASSERT_TRUE(dir->write_file(path, text));
        }
        const auto outcome = run_check(*dir);
        EXPECT_EQ(outcome.exit_code, c.exit_code) << outcome.output;
        // The line feed is part of the search, so a longer message with the same beginning does
        // not match. Other output is allowed, as this only looks for the line.
        for (const auto& line : c.reported) EXPECT_NE(outcome.output.find(line + "\n"), std::string::npos) << outcome.output;
    }
}

TEST(LayerCheck, AMissingOrAmbiguousBlockIsRefused) {
    // The first text has a layers block, but under another heading. The second puts core/base on
    // two floors, which leaves its place undecided.
    const std::pair<const char*, std::string_view> cases[] = {
        {"no layers section", "# A house\n\n## Other\n\n```layers\ncore/base\n```\n"},
        {"a folder named twice", "# A house\n\n## Layers\n\n```layers\ncore/base\ncore/top core/base\n```\n"},
    };
    for (const auto& [name, architecture] : cases) {
        SCOPED_TRACE(name);
        auto dir = TempDir::make("layers");
        ASSERT_TRUE(dir) << dir.error();
        ASSERT_TRUE(dir->write_file("ARCHITECTURE.md", architecture));
        std::filesystem::create_directories(dir->path() / "core/base");
        EXPECT_EQ(run_check(*dir).exit_code, 2);
    }
}

}  // namespace
}  // namespace vyn::test
