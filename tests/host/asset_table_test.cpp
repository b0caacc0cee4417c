/*
 * Checks how a request path is turned into an embedded asset and how that asset is served.
 * find_asset maps the path to a table entry, and serve_asset goes on to unpack the brotli body and
 * add a content type, or returns an error. The fixture packs small texts with the real encoder, so
 * the tests compare plain bytes after a full round trip.
 */
#include "manifest/asset_table.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include <brotli/encode.h>

namespace vyn::manifest {
namespace {

std::vector<std::uint8_t> pack(std::string_view plain) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(plain.size()) + 16);
    // Passed in as the room available and set by the encoder to the bytes written, which is why
    // the buffer is cut to it afterwards.
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                      reinterpret_cast<const std::uint8_t*>(plain.data()), &size, out.data()));
    out.resize(size);
    return out;
}

// Members are initialized in declaration order, so the packed bodies must stay above the array
// that uses them, and the array above the table.
struct Fixture {
    std::vector<std::uint8_t> page = pack("<!doctype html><div id=\"root\"></div>");
    std::vector<std::uint8_t> script = pack("console.log(1)");
    std::vector<std::uint8_t> docs = pack("# docs");
    std::vector<std::uint8_t> auth = pack("# auth notes");
    std::array<EmbeddedAsset, 4> assets{{
        {"/assets/index-abc.js", script},
        {"/auth/README.md", auth},
        {"/docs/index.html", docs},
        {"/index.html", page},
    }};
    AssetTable table{assets, {}};
};

TEST(AssetLookup, PathsToFiles) {
    Fixture f;
    struct Case {
        std::string path;
        std::string key;
    };
    // A missing leading slash is tolerated, "/index" gains ".html", and "/docs" finds its index
    // page. Paths that match nothing get "/index.html", even below a folder that exists or when
    // just the letter case differs.
    const std::vector<Case> cases = {
        {"", "/index.html"},
        {"/", "/index.html"},
        {"/index.html", "/index.html"},
        {"index.html", "/index.html"},
        {"/assets/index-abc.js", "/assets/index-abc.js"},
        {"assets/index-abc.js", "/assets/index-abc.js"},
        {"/index", "/index.html"},
        {"/docs", "/docs/index.html"},
        {"/auth/backdrop.mp4", "/index.html"},
        {"/calls/42", "/index.html"},
        {"/ASSETS/index-abc.js", "/index.html"},
    };
    for (const auto& c : cases) {
        const auto* found = find_asset(f.table, c.path);
        ASSERT_NE(found, nullptr) << c.path;
        EXPECT_EQ(found->key, c.key) << c.path;
    }
}

TEST(AssetLookup, ServesPlainBytesWithContentType) {
    Fixture f;
    // This path is not in the table, so the page is served, and its type follows the file found,
    // not the requested ".mp4".
    auto page = serve_asset(f.table, "/auth/backdrop.mp4");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->content_type, "text/html");
    EXPECT_EQ(std::string(page->body.begin(), page->body.end()), "<!doctype html><div id=\"root\"></div>");
    auto script = serve_asset(f.table, "/assets/index-abc.js");
    ASSERT_TRUE(script);
    EXPECT_EQ(std::string(script->body.begin(), script->body.end()), "console.log(1)");
}

TEST(AssetLookup, MissingPageAndBrokenBody) {
    const std::array<std::uint8_t, 3> junk{1, 2, 3};
    const std::array<EmbeddedAsset, 1> only{{{"/index.html", junk}}};
    // The key is found here, so the failure comes from unpacking the body.
    EXPECT_FALSE(serve_asset(AssetTable{only, {}}, "/"));
    // With an empty table even the fallback page is missing, and the error names the path as
    // requested.
    EXPECT_EQ(serve_asset(AssetTable{}, "/x").error(), "asset not found: /x");
}

TEST(AssetContentType, ByKind) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/index.html", "text/html"},   {"/a.js", "text/javascript"},    {"/a.css", "text/css"},
        {"/b/s.svg", "image/svg+xml"}, {"/assets/i.png", "image/png"}, {"/x.bin", "application/octet-stream"},
    };
    for (const auto& [key, type] : cases) EXPECT_EQ(asset_content_type(key), type) << key;
}

}  // namespace
}  // namespace vyn::manifest
