#pragma once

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

// A package of this application at `version` with `bin/stub`, a shell script that
// writes its working folder and then each argument, one a line, to "<its path>.argv".
std::vector<TarEntry> stub_package_entries(const std::string& version);
std::string stub_package(const std::string& version);

}  // namespace vyn::test
