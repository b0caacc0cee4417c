#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "manifest/asset_table.hpp"
#include "manifest/bridge_script.hpp"

namespace vyn::manifest {
namespace {

std::string quoted_sha256(const std::vector<std::uint8_t>& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(bytes.data(), bytes.size(), digest);
    unsigned char b64[64];
    EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
}

TEST(EmbeddedAssets, OneSortedHashPerScriptOfTheServedBytes) {
    const auto& table = embedded_assets();
    std::vector<std::string> expected;
    for (const auto& asset : table.assets) {
        if (!asset.key.ends_with(".js")) continue;
        auto served = serve_asset(table, asset.key);
        ASSERT_TRUE(served) << asset.key;
        EXPECT_EQ(served->content_type, "text/javascript");
        expected.push_back(quoted_sha256(served->body));
    }
    std::ranges::sort(expected);
    ASSERT_FALSE(expected.empty());
    std::vector<std::string> hashes(table.script_hashes.begin(), table.script_hashes.end());
    EXPECT_EQ(hashes, expected);
    for (const auto& h : hashes) EXPECT_EQ(h.size(), 53u) << h;
    EXPECT_TRUE(std::ranges::is_sorted(table.assets, {}, &EmbeddedAsset::key));
}

TEST(EmbeddedAssets, PageHasRootAndModuleScript) {
    auto page = serve_asset(embedded_assets(), "/");
    ASSERT_TRUE(page);
    const std::string html(page->body.begin(), page->body.end());
    EXPECT_NE(html.find("id=\"root\""), std::string::npos);
    EXPECT_NE(html.find("type=\"module\""), std::string::npos);
    EXPECT_EQ(page->content_type, "text/html");
    EXPECT_NE(bridge_script().find("__vynHostEmit"), std::string_view::npos);
}

}  // namespace
}  // namespace vyn::manifest
