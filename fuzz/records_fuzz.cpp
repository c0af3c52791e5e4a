// Every persisted JSON record through the one record layer: whatever a text
// reads as must be written back to a text that reads as the same record.
#include "crypto/kdf_params.hpp"
#include "crypto/metadata.hpp"
#include "fuzz_common.hpp"
#include "store/index.hpp"
#include "store/journal.hpp"
#include "vault/config.hpp"
#include "vault/features.hpp"
#include "vault/settings.hpp"
#include "vault/throttle.hpp"

using namespace qm;

namespace {

// Input the reader rejects is skipped. Accepted input must be written, read again, and compare
// equal to the first read.
template <class T, class Read, class Write>
void round_trip(std::string_view text, Read read, Write write, const char* what) {
    auto first = read(text);
    if (!first) return;
    const std::string written = write(*first);
    auto second = read(written);
    if (!second) fuzz::broken(what);
    // Written as !(==) so each record type needs only operator==.
    if (!(*second == *first)) fuzz::broken(what);
}

// Used for types whose reading and writing both go through the generic record layer.
template <class T>
void record_round_trip(std::string_view text, const char* what) {
    round_trip<T>(
        text, [](std::string_view t) { return record::from_text<T>(t); },
        [](const T& v) { return record::to_compact(v); }, what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::text_of(data, size);
    // Every reader gets the same input. The config must survive both the compact and the pretty
    // writer.
    round_trip<vault::VaultConfig>(text, vault::read_vault_config, vault::serialize_vault_config, "VaultConfig");
    round_trip<vault::VaultConfig>(text, vault::read_vault_config, vault::serialize_vault_config_pretty,
                                   "VaultConfig (pretty)");
    // Index items are read by store::read_index_item but written back through the generic record
    // writer.
    round_trip<std::vector<store::IndexItem>>(
        text, store::read_index_item, [](const auto& v) { return record::to_compact(v); }, "IndexItem list");
    record_round_trip<std::vector<store::Entry>>(text, "Entry list");
    round_trip<crypto::Metadata>(
        text, [](std::string_view t) { return crypto::read_metadata(t); }, crypto::metadata_json, "Metadata");
    record_round_trip<vault::Throttle>(text, "Throttle");
    round_trip<vault::AppSettings>(text, vault::read_app_settings_text, vault::serialize_app_settings, "AppSettings");
    round_trip<vault::FeatureSettings>(text, vault::read_feature_settings, vault::serialize_feature_settings,
                                       "FeatureSettings");
    round_trip<vault::Disguise>(text, vault::read_disguise, vault::serialize_disguise_pretty, "Disguise");
    record_round_trip<std::vector<vault::LockedApp>>(text, "LockedApp list");
    record_round_trip<crypto::KdfParams>(text, "crypto::KdfParams");
    return 0;
}
