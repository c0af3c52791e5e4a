/*
 * Checks the page built into the program: which assets are embedded, and that load_asset serves
 * them decompressed with their MIME types. It also checks that the document refers only to
 * embedded files and holds no inline script, and that the script hash table matches the served
 * scripts. Unknown, escaping or damaged entries must be refused, and document_policy must append
 * the hashes to the content policy.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "crypto/encoding.hpp"
#include "shell/app_context.hpp"
#include "shell/assets.hpp"

namespace qm::shell {
namespace {

// Computed with the core's own helpers, independently of the build tool.
std::string sha256_source(const std::string& bytes) {
    // Hashes the served bytes, not the stored ones, and formats them as a policy source: 32 digest
    // bytes give 44 base64 characters, and with the two quotes and "sha256-" that makes 53, the
    // length checked below.
    auto digest = crypto::sha256({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    return "'sha256-" + crypto::base64_encode(digest) + "'";
}

TEST(EmbeddedPage, DocumentIsServedDecompressedWithItsRootDivision) {
    // "/", "" and "/index.html" all resolve to the document.
    for (std::string_view path : {"/index.html", "/", ""}) {
        auto doc = load_asset(embedded_assets(), path);
        ASSERT_TRUE(doc) << path;
        EXPECT_EQ(doc->mime, "text/html");
        EXPECT_NE(doc->body.find("<div id=\"root\"></div>"), std::string::npos);
        EXPECT_NE(doc->body.find("lang=\"fr\""), std::string::npos);
    }
}

TEST(EmbeddedPage, IsTheBuiltInterfaceAndNothingElse) {
    std::vector<std::string> paths;
    for (const auto& asset : embedded_assets()) paths.emplace_back(asset.path);
    std::sort(paths.begin(), paths.end());
    // Sorted first, so the comparison does not depend on the table's order.
    EXPECT_EQ(paths, (std::vector<std::string>{"/app.css", "/app.js", "/index.html"}));
}

TEST(EmbeddedPage, EveryAssetTheDocumentNamesIsInTheTableAndNothingIsInline) {
    auto doc = load_asset(embedded_assets(), "/index.html");
    ASSERT_TRUE(doc);
    // Captures each src or href path, with or without a leading dot: "./app.js" and "/app.js" both
    // give "/app.js".
    std::regex ref(R"((?:src|href)="\.?(/[^"]+)\")");
    int scripts = 0, sheets = 0;
    for (std::sregex_iterator it(doc->body.begin(), doc->body.end(), ref), end; it != end; ++it) {
        std::string path = (*it)[1];
        auto asset = load_asset(embedded_assets(), path);
        ASSERT_TRUE(asset) << path;
        if (asset->mime == "text/javascript") ++scripts;
        if (asset->mime == "text/css") ++sheets;
    }
    EXPECT_EQ(scripts, 1);
    EXPECT_EQ(sheets, 1);
    // A script element without src would be an inline script.
    EXPECT_FALSE(std::regex_search(doc->body, std::regex(R"(<script(?![^>]*\bsrc=)[^>]*>)")));
}

TEST(EmbeddedPage, ScriptHashesMatchTheServedScripts) {
    std::vector<std::string> expected;
    for (const auto& asset : embedded_assets()) {
        auto served = load_asset(embedded_assets(), asset.path);
        ASSERT_TRUE(served) << asset.path;
        // raw_size is the size after decompression; each served body must have exactly that
        // length.
        EXPECT_EQ(served->body.size(), asset.raw_size);
        if (served->mime == "text/javascript") expected.push_back(sha256_source(served->body));
    }
    std::vector<std::string> table(embedded_script_hashes().begin(), embedded_script_hashes().end());
    // Order matters: the hash table must list the scripts in the order they appear in the asset
    // table.
    EXPECT_EQ(table, expected);
    for (const auto& h : table) EXPECT_EQ(h.size(), 53u);
}

TEST(EmbeddedPage, UnknownOrDamagedAssetsAreNotServed) {
    EXPECT_FALSE(load_asset(embedded_assets(), "/nope.js"));
    // A path that climbs out with ".." is not served, even though it ends in an existing name.
    EXPECT_FALSE(load_asset(embedded_assets(), "/../index.html"));
    const unsigned char junk[] = {1, 2, 3, 4, 5};
    // Five junk bytes that claim a raw size of 10 do not decompress to that size, so the entry
    // must be refused and not served.
    const EmbeddedAsset damaged[] = {{"/index.html", junk, sizeof junk, 10}};
    EXPECT_FALSE(load_asset(damaged, "/index.html"));
}

TEST(EmbeddedPage, DocumentPolicyAddsScriptHashesToTheScriptSources) {
    AppContext ctx = build_app_context();
    ctx.script_hashes = {"'sha256-AAA='", "'sha256-BBB='"};
    // The hashes are joined with single spaces after 'self' into a script-src that is appended
    // with "; ".
    EXPECT_EQ(ctx.document_policy(), ctx.csp + "; script-src 'self' 'sha256-AAA=' 'sha256-BBB='");
    ctx.script_hashes.clear();
    // With no hashes the policy is the base CSP unchanged, with no script-src added.
    EXPECT_EQ(ctx.document_policy(), ctx.csp);
}

}  // namespace
}  // namespace qm::shell
