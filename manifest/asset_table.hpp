#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vyn::manifest {

// One embedded file: its absolute path in the page's address space and its bytes
// compressed with Brotli.
struct EmbeddedAsset {
    std::string_view key;
    std::span<const std::uint8_t> compressed;
};

// The front end compiled into the executable; keys sorted, one hash per script module
// ("'sha256-<base64>'"), sorted by their text.
struct AssetTable {
    std::span<const EmbeddedAsset> assets;
    std::span<const std::string_view> script_hashes;
};

struct ServedAsset {
    std::string key;
    std::string content_type;
    std::vector<std::uint8_t> body;
};

// The content type of a file by its extension.
std::string_view asset_content_type(std::string_view key);

// The asset a request path (query and fragment already removed) finds: the path,
// then ".html", then "/index.html" appended, else the page itself.
const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view path);

// Finds and decompresses; "asset not found: <path>" when even the page is missing.
std::expected<ServedAsset, std::string> serve_asset(const AssetTable& table, std::string_view path);

// The table generated from the front end's build output.
const AssetTable& embedded_assets();

#ifdef VYN_TEST_HOOKS
// The page of a build that names no service (local company addresses allowed), which test
// builds carry beside the one above.
const AssetTable& embedded_assets_without_base();
#endif

}  // namespace vyn::manifest
