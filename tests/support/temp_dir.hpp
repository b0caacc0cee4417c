#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vyn::test {

// A fresh folder under $TMPDIR (or /tmp) named after the running test, removed with
// everything in it when the object goes. Set VYN_KEEP_TEST_DIRS=1 to keep the folders of
// failed tests for a post-mortem; their paths are printed.
class TempDir {
  public:
    // `label` becomes part of the folder name (e.g. the peer's name).
    static std::expected<TempDir, std::string> make(std::string_view label);

    TempDir(TempDir&& other) noexcept;
    TempDir& operator=(TempDir&& other) noexcept;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path file(std::string_view name) const { return path_ / name; }

    // Writes `text` to `name` inside the folder (replacing it) and returns the full path.
    std::expected<std::filesystem::path, std::string> write_file(std::string_view name,
                                                                 std::string_view text) const;

  private:
    explicit TempDir(std::filesystem::path path) : path_(std::move(path)) {}
    void remove();

    std::filesystem::path path_;
};

// Reads a whole file; an empty string when it cannot be read.
std::string read_text_file(const std::filesystem::path& file);

}  // namespace vyn::test
