#pragma once
// The sealed description inside a protected file.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/record.hpp"
#include "common/result.hpp"

namespace qm::crypto {

// Kind of a protected item; JSON "file" or "folder".
enum class ItemKind { File, Folder };

const char* item_kind_text(ItemKind k) noexcept;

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
// that order; an absent `modified` is written as null.
std::string metadata_json(const Metadata& m);

// The record reading rule: object in any key order (unknown keys skipped, a
// repeated key refused, `modified` missing or null = absent) or the array of
// the six values; nothing but white space after it.
Result<Metadata, std::string> read_metadata(std::string_view json);
inline Result<Metadata, std::string> read_metadata(std::span<const std::uint8_t> json) {
    return read_metadata(std::string_view(reinterpret_cast<const char*>(json.data()), json.size()));
}

}  // namespace qm::crypto

namespace qm::record {

template <>
struct Codec<crypto::ItemKind> {
    static Status read(const Json& v, crypto::ItemKind& out);
    static OrderedJson write(crypto::ItemKind k) { return crypto::item_kind_text(k); }
};

template <>
struct RecordTable<crypto::Metadata> {
    static constexpr const char* name = "Metadata";
    static std::span<const Field<crypto::Metadata>> fields();
};

}  // namespace qm::record
