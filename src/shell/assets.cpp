/*
 * Serves the embedded page files. load_asset finds a table entry by its exact request path and
 * Brotli-decompresses it into a buffer of the recorded size. mime_for then picks the MIME type
 * from the file extension.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

namespace qm::shell {

std::string mime_for(std::string_view path) {
    auto dot = path.rfind('.');
    // Only the text after the last dot counts, so "a.min.js" gives "js"; comparisons are
    // case-sensitive, and no dot or an unknown extension falls through to
    // application/octet-stream.
    std::string_view ext = dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
    if (ext == "html") return "text/html";
    if (ext == "js" || ext == "mjs") return "text/javascript";
    if (ext == "css") return "text/css";
    if (ext == "svg") return "image/svg+xml";
    if (ext == "png") return "image/png";
    if (ext == "ico") return "image/x-icon";
    if (ext == "json") return "application/json";
    if (ext == "woff2") return "font/woff2";
    if (ext == "woff") return "font/woff";
    return "application/octet-stream";
}

std::optional<ServedAsset> load_asset(std::span<const EmbeddedAsset> table, std::string_view path) {
    if (path.empty() || path == "/") path = "/index.html";
    for (const auto& asset : table) {
        if (asset.path != path) continue;
        // The buffer has exactly raw_size bytes, so a body that decodes larger fails inside the
        // decoder and a smaller one is caught by the size check.
        std::string body(asset.raw_size, '\0');
        std::size_t out_size = body.size();
        auto rc = BrotliDecoderDecompress(asset.size, asset.data, &out_size,
                                          reinterpret_cast<std::uint8_t*>(body.data()));
        if (rc != BROTLI_DECODER_RESULT_SUCCESS || out_size != asset.raw_size) return std::nullopt;
        return ServedAsset{std::move(body), mime_for(path)};
    }
    return std::nullopt;
}

}  // namespace qm::shell
