// A signed package's bytes (gzip + tar) through the manifest reader: what it names as
// its version and executable must be safe to use as folder and file names.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "desktop/platform/updater/package_manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vyn::desktop::platform;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)is_contained_relative_path(bytes);
    auto manifest = read_package_manifest(bytes, "tech.tovra.softphone", "0.2.58");
    if (manifest && (manifest->version != "0.2.58" || !is_contained_relative_path(manifest->executable))) std::abort();
    return 0;
}
