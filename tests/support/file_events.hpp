#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

namespace vyn::test {

// Waits until `condition` holds, checking it again each time an entry in `folder` is
// created, written, renamed, removed or closed after writing; while `folder` does not
// exist yet, each time its nearest existing parent changes. For files that another
// process writes: the test wakes on the write itself, and `limit` is only a safety net
// for a writer that never comes, never a guess at how long a loaded machine takes.
bool when_changed(const std::filesystem::path& folder, const std::function<bool()>& condition,
                  std::chrono::milliseconds limit = std::chrono::minutes(5));

}  // namespace vyn::test
