#include "store/index.hpp"

#include <array>

#include "store/vault_file.hpp"

namespace qm::store {

const char* serialize_item_kind(crypto::ItemKind k) noexcept { return crypto::item_kind_text(k); }

Result<crypto::ItemKind, std::string> read_item_kind(const record::Json& v) {
    crypto::ItemKind k{};
    if (auto s = record::Codec<crypto::ItemKind>::read(v, k); !s) return Err(std::string(s.error()));
    return k;
}

}  // namespace qm::store

namespace qm::record {

std::span<const Field<store::IndexItem>> RecordTable<store::IndexItem>::fields() {
    using store::IndexItem;
    // `modified` may be missing or null on reading but is always written,
    // as null when unknown.
    static const Field<IndexItem> kModified = [] {
        Field<IndexItem> f = field<&IndexItem::modified>("modified");
        f.present = [](const IndexItem&) { return true; };
        f.write = [](const IndexItem& r) -> OrderedJson {
            return r.modified ? OrderedJson(*r.modified) : OrderedJson(nullptr);
        };
        return f;
    }();
    static const std::array<Field<IndexItem>, 10> kFields = {
        field<&IndexItem::id>("id"),
        field<&IndexItem::blob>("blob", Presence::defaulted),
        field<&IndexItem::qmre_path>("qmrePath", Presence::defaulted),
        field<&IndexItem::original_path>("originalPath", Presence::defaulted),
        field<&IndexItem::name>("name"),
        field<&IndexItem::kind>("kind"),
        field<&IndexItem::size>("size"),
        field<&IndexItem::file_count>("fileCount"),
        field<&IndexItem::protected_at>("protectedAt"),
        kModified,
    };
    return kFields;
}

}  // namespace qm::record

namespace qm::store {

Result<std::vector<IndexItem>, std::string> read_index_item(std::string_view json_text) {
    return record::from_text<std::vector<IndexItem>>(json_text);
}

Result<std::vector<IndexItem>, CryptoError> load_index(const std::filesystem::path& dir, int half,
                                                       const Key32& master) {
    return load_master_region<std::vector<IndexItem>>(dir, half, kIndexRegion, master);
}

Result<std::vector<IndexItem>, std::string> load_index_str(const std::filesystem::path& dir, int half,
                                                           const Key32& master) {
    auto r = load_index(dir, half, master);
    if (!r) return Err(r.error().text());
    return std::move(*r);
}

Result<void, CryptoError> save_index(const Store& store, int half, const Key32& master,
                                     std::span<const IndexItem> items) {
    return save_master_region(store, half, kIndexRegion, master,
                              record::to_compact(std::vector<IndexItem>(items.begin(), items.end())));
}

}  // namespace qm::store
