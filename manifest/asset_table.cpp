#include "manifest/asset_table.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <brotli/decode.h>
#include <fmt/format.h>

namespace vyn::manifest {

namespace {

constexpr std::string_view kPage = "/index.html";

const EmbeddedAsset* find_key(const AssetTable& table, std::string_view key) {
    const auto it = std::ranges::find(table.assets, key, &EmbeddedAsset::key);
    return it == table.assets.end() ? nullptr : &*it;
}

std::expected<std::vector<std::uint8_t>, std::string> decompress(const EmbeddedAsset& asset) {
    std::vector<std::uint8_t> out;
    auto* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return std::unexpected(std::string("brotli decoder unavailable"));
    std::size_t available_in = asset.compressed.size();
    const std::uint8_t* next_in = asset.compressed.data();
    std::array<std::uint8_t, 64 * 1024> chunk{};
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::size_t available_out = chunk.size();
        std::uint8_t* next_out = chunk.data();
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        out.insert(out.end(), chunk.data(), next_out);
    }
    BrotliDecoderDestroyInstance(state);
    if (result != BROTLI_DECODER_RESULT_SUCCESS) {
        return std::unexpected(fmt::format("asset {} is not valid brotli", asset.key));
    }
    return out;
}

}  // namespace

std::string_view asset_content_type(std::string_view key) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kTypes{{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".css", "text/css"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".json", "application/json"},
        {".md", "text/markdown"},
        {".woff2", "font/woff2"},
        {".ico", "image/x-icon"},
    }};
    for (const auto& [ext, type] : kTypes) {
        if (key.ends_with(ext)) return type;
    }
    return "application/octet-stream";
}

const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view path) {
    if (path.empty() || path == "/") return find_key(table, kPage);
    // Appended rather than "/" + text: g++ 12 at -O3 reports a false -Wrestrict overlap for that form.
    std::string key(path.starts_with('/') ? "" : "/");
    key += path;
    if (const auto* found = find_key(table, key)) return found;
    if (const auto* found = find_key(table, key + ".html")) return found;
    if (const auto* found = find_key(table, key + std::string(kPage))) return found;
    return find_key(table, kPage);
}

std::expected<ServedAsset, std::string> serve_asset(const AssetTable& table, std::string_view path) {
    const auto* asset = find_asset(table, path);
    if (!asset) return std::unexpected(fmt::format("asset not found: {}", path));
    auto body = decompress(*asset);
    if (!body) return std::unexpected(std::move(body.error()));
    return ServedAsset{std::string(asset->key), std::string(asset_content_type(asset->key)), std::move(*body)};
}

}  // namespace vyn::manifest
