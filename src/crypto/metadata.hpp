#pragma once
// The sealed description inside a protected file.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace qm {

// Kind of a protected item; JSON "file" or "folder".
enum class ItemKind { File, Folder };

const char* item_kind_text(ItemKind k) noexcept;
std::optional<ItemKind> parse_item_kind(std::string_view text) noexcept;

}  // namespace qm

namespace qm::crypto {

struct Metadata {
    std::string name;                     // last component of the protected path
    ItemKind kind = ItemKind::File;
    std::uint64_t size = 0;               // bytes of protected content
    std::optional<std::int64_t> modified; // Unix seconds; absent before 1970
    std::int64_t protected_at = 0;        // Unix seconds
    std::uint64_t file_count = 1;
    bool operator==(const Metadata&) const = default;
};

// Compact JSON, keys name, kind, size, modified, protectedAt, fileCount in
// that order (absent `modified` as null). Fails when `name` is not UTF-8.
Result<std::string, std::string> metadata_json(const Metadata& m);

// Object with the six keys in any order (unknown keys skipped, a repeated key
// refused, `modified` optional or null), or an array of the six values in
// order; nothing but white space after it.
Result<Metadata, std::string> read_metadata(std::span<const std::uint8_t> json);
inline Result<Metadata, std::string> read_metadata(std::string_view json) {
    return read_metadata(std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
}

}  // namespace qm::crypto
