#pragma once

#include <filesystem>
#include <system_error>
#include <utility>

namespace vyn::desktop::platform {

// Removes a file or folder tree when it goes out of scope unless kept: what a failed
// step made is gone on every early return.
class RemoveUnlessKept {
  public:
    explicit RemoveUnlessKept(std::filesystem::path path) : path_(std::move(path)) {}
    ~RemoveUnlessKept() {
        if (path_.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    RemoveUnlessKept(const RemoveUnlessKept&) = delete;
    RemoveUnlessKept& operator=(const RemoveUnlessKept&) = delete;
    void keep() { path_.clear(); }

  private:
    std::filesystem::path path_;
};

}  // namespace vyn::desktop::platform
