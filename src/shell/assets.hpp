#pragma once
// The page's files, embedded Brotli-compressed at build time and
// decompressed when the web view asks for them.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qm::shell {

struct EmbeddedAsset {
    std::string_view path;  // request path, "/index.html"
    const unsigned char* data;
    std::size_t size;       // compressed
    std::size_t raw_size;   // decompressed
};

// Generated from the page build (see tools/embed_assets.cpp).
std::span<const EmbeddedAsset> embedded_assets();
// "'sha256-<base64>'" of every script asset.
std::span<const std::string_view> embedded_script_hashes();

struct ServedAsset {
    std::string body;
    std::string mime;
};

// The asset for a request path ("/" and "" mean the document); none when the
// table has no such key or its body does not decompress to the recorded size.
std::optional<ServedAsset> load_asset(std::span<const EmbeddedAsset> table, std::string_view path);

std::string mime_for(std::string_view path);

}  // namespace qm::shell
