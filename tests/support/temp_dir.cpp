#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

namespace vyn::test {
namespace {

std::string folder_stem(std::string_view label) {
    std::string stem = "vyn-test-";
    if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
        stem += info->name();
        stem += '-';
    }
    stem += label;
    for (char& c : stem) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!plain) c = '_';
    }
    // Unix socket paths (kamailio's ctl socket) must stay under 108 bytes.
    if (stem.size() > 48) stem.resize(48);
    return stem;
}

}  // namespace

std::expected<TempDir, std::string> TempDir::make(std::string_view label) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = (base && *base) ? base : "/tmp";
    pattern += '/';
    pattern += folder_stem(label);
    pattern += "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        return std::unexpected("cannot make a temp folder " + pattern + ": " +
                               std::strerror(errno));
    }
    return TempDir(pattern);
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempDir& TempDir::operator=(TempDir&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

TempDir::~TempDir() { remove(); }

void TempDir::remove() {
    if (path_.empty()) return;
    const char* keep = std::getenv("VYN_KEEP_TEST_DIRS");
    if (keep && *keep && *keep != '0' && ::testing::Test::HasFailure()) {
        std::cerr << "kept test folder " << path_.string() << '\n';
    } else {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    path_.clear();
}

std::expected<std::filesystem::path, std::string> TempDir::write_file(std::string_view name,
                                                                      std::string_view text) const {
    const auto target = file(name);
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) return std::unexpected("cannot write " + target.string());
    return target;
}

std::string read_text_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace vyn::test
