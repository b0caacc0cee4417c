#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vyn::test {

// One entry of a test package, written as it is (no path checks: the tests need bad ones).
struct TarEntry {
    enum class Kind { file, folder, symlink, hardlink, char_device, fifo };
    std::string path{};
    Kind kind = Kind::file;
    std::string content{};  // a file's bytes
    unsigned mode = 0644;
    std::string link{};  // a link's target
};

// The entries as a gzip-compressed pax tar in memory.
std::string tar_gz(const std::vector<TarEntry>& entries);

// A shell script that records how it was started: its working folder and then each
// argument, one a line, in "<its path>.argv". It writes a sibling file and renames it, so
// a test that sees the record sees all of it.
std::string stub_program();

// The stub's record once it is there (up to 60 s), or nothing.
std::optional<std::string> wait_for_stub_record(const std::filesystem::path& record);

// A package of this application at `version` whose executable is the stub, `bin/stub`.
std::vector<TarEntry> stub_package_entries(const std::string& version);
std::string stub_package(const std::string& version);

}  // namespace vyn::test
