/*
 * JSON codec for protected-file Metadata, built on the record library. ItemKind maps to the
 * strings "file" and "folder", and the Metadata field table fixes the key names and their written
 * order. metadata_json and read_metadata only call into that table.
 */
#include "crypto/metadata.hpp"

namespace qm::crypto {

// Every value other than Folder is written as "file".
const char* item_kind_text(ItemKind k) noexcept { return k == ItemKind::Folder ? "folder" : "file"; }

}  // namespace qm::crypto

namespace qm::record {

namespace {

std::optional<crypto::ItemKind> parse_item_kind(std::string_view text) noexcept {
    if (text == "file") return crypto::ItemKind::File;
    if (text == "folder") return crypto::ItemKind::Folder;
    return std::nullopt;
}

}  // namespace

Status Codec<crypto::ItemKind>::read(const Json& v, crypto::ItemKind& out) {
    // A non-string is a type error; a string that is neither kind is refused with the text it
    // held.
    if (!v.is_string()) return invalid_type(v, "`file` or `folder`");
    auto k = parse_item_kind(v.get_ref<const std::string&>());
    if (!k) return Err("unknown variant `" + v.get<std::string>() + "`, expected `file` or `folder`");
    out = *k;
    return {};
}

std::span<const Field<crypto::Metadata>> RecordTable<crypto::Metadata>::fields() {
    using crypto::Metadata;
    // `modified` is optional but, unlike other optional members, written as
    // null when absent.
    static const Field<Metadata> modified_written_as_null = [] {
        Field<Metadata> f = field<&Metadata::modified>("modified");
        // Always present, so the key is always written, with null for an empty value.
        f.present = [](const Metadata&) { return true; };
        f.write = [](const Metadata& m) {
            return m.modified ? OrderedJson(*m.modified) : OrderedJson(nullptr);
        };
        return f;
    }();
    // The order of this table is the order of keys in the written JSON.
    static const Field<Metadata> table[] = {
        field<&Metadata::name>("name"),
        field<&Metadata::kind>("kind"),
        field<&Metadata::size>("size"),
        modified_written_as_null,
        field<&Metadata::protected_at>("protectedAt"),
        field<&Metadata::file_count>("fileCount"),
    };
    return table;
}

}  // namespace qm::record

namespace qm::crypto {

std::string metadata_json(const Metadata& m) { return record::to_compact(m); }

Result<Metadata, std::string> read_metadata(std::string_view json) { return record::from_text<Metadata>(json); }

}  // namespace qm::crypto
