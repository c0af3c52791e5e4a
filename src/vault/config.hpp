#pragma once
// The configuration of one vault: public parameters, wrapped keys, state of
// the optional factors, settings and feature settings. It holds no plaintext
// key: every secret in it is sealed, user-protected or hashed.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/record.hpp"
#include "common/result.hpp"
#include "crypto/kdf_params.hpp"
#include "vault/features.hpp"
#include "vault/settings.hpp"

namespace qm::vault {

// The store's parameters for every new derivation.
inline constexpr crypto::KdfParams kStoreKdf{65536, 3, 1};

// The highest cost a record read from disk may ask for: 16 times the
// store's memory, ten times its passes, 64 lanes. The program never wrote
// more than kStoreKdf; a forged "vault.json" must not make an unlock
// allocate or compute without end.
inline constexpr crypto::KdfParams kKdfCeiling{1'048'576, 32, 64};
constexpr bool within_ceiling(const crypto::KdfParams& p) {
    return p.m_kib <= kKdfCeiling.m_kib && p.t <= kKdfCeiling.t && p.p <= kKdfCeiling.p;
}
// The refusal of such a cost begins with this, wherever the record holds it:
// a reader can tell a record that asks too much from one that is malformed.
inline constexpr std::string_view kAboveCeilingRefusal = "invalid value: cost ";

struct PinData {
    std::string salt;               // Base64 of 16 bytes; same text as SlotInfo::pin_salt
    std::string k1_by_master;       // "quillmere:pin:k1"
    std::string user_bound_secret;  // user-protected 32-byte PIN secret
    std::string wrapped;            // "quillmere:master:pin:" + expires_at
    std::int64_t expires_at = 0;
    std::uint32_t failures = 0;  // always written as 0; the live count is in the throttle
    bool operator==(const PinData&) const = default;
};

struct PresenceLayer {
    std::string s_by_master;                 // "quillmere:hello-layer:s"
    std::string presence_secret_user_bound;  // user-protected 32-byte device secret
    std::string master_wrapped;              // "quillmere:master:hello-layer"
    bool operator==(const PresenceLayer&) const = default;
};

struct SlotInfo {
    std::string key_by_master;  // "quillmere:slot:key"
    std::string pwd_env;        // "quillmere:slot:password", same 72 bytes as in the half header
    std::string rec_env;        // "quillmere:slot:recovery", same 72 bytes as in the half header
    std::optional<std::string> pin_salt;  // present exactly while VaultConfig::pin is
    std::optional<std::string> pin_env;   // "quillmere:slot:pin"
    bool operator==(const SlotInfo&) const = default;
};

struct VaultConfig {
    std::uint32_t format = 1;
    std::string vault_id;  // 32 lower-case hex digits
    crypto::KdfParams kdf = kStoreKdf;
    std::string pwd_salt;
    std::string pwd_wrapped;  // "quillmere:master:password"
    std::string rec_salt;
    std::string rec_wrapped;  // "quillmere:master:recovery"
    std::int64_t created_at = 0;
    bool presence_enabled = false;
    std::optional<std::string> presence_wrapped;         // older presence form
    std::optional<std::string> presence_kek_user_bound;  // older presence form
    bool totp_enabled = false;
    std::optional<std::string> totp_secret_wrapped;  // "quillmere:totp:secret"
    std::optional<std::vector<std::string>> totp_backups;  // PHC texts of unused codes
    AppSettings settings;
    std::optional<PinData> pin;
    std::optional<std::string> log_pub;
    std::optional<std::string> log_priv_wrapped;  // "quillmere:journal:private"
    std::vector<std::string> recovery_pdf_hashes;  // lower-case hex SHA-256
    std::optional<PresenceLayer> presence_layer;
    std::optional<SlotInfo> slot;  // always present in a record kept in the vault file
    std::optional<std::int64_t> second_vault_note;
    std::uint64_t totp_last_step = 0;
    FeatureSettings features;
    // The recovery key a move from an older vault made, until the user
    // dismisses its notice: "quillmere:migration:key" under the master key.
    std::optional<std::string> migration_key_wrapped;
    bool operator==(const VaultConfig&) const = default;
};

// One JSON text; repeated keys refused; only white space after the value.
Result<VaultConfig, std::string> read_vault_config(std::string_view text);

// Compact form (sealed into the vault file) and pretty form ("vault.json").
std::string serialize_vault_config(const VaultConfig& c);
std::string serialize_vault_config_pretty(const VaultConfig& c);

// Creates the data folder and replaces its "vault.json" atomically with the
// pretty form; the I/O error's text on failure.
Status save_vault_json(const std::filesystem::path& data_dir, const VaultConfig& c);

}  // namespace qm::vault

namespace qm::record {
template <>
struct RecordTable<crypto::KdfParams> {
    static constexpr const char* name = "KdfParams";
    static std::span<const Field<crypto::KdfParams>> fields();
};
// A cost above vault::kKdfCeiling makes the record unreadable, before anything is
// derived with it.
template <>
struct Codec<crypto::KdfParams> {
    static Status read(const Json& v, crypto::KdfParams& out);
    static OrderedJson write(const crypto::KdfParams& k) { return write_record(k); }
};
template <>
struct RecordTable<vault::PinData> {
    static constexpr const char* name = "PinData";
    static std::span<const Field<vault::PinData>> fields();
};
template <>
struct RecordTable<vault::PresenceLayer> {
    static constexpr const char* name = "HelloLayer";  // as the texts of a refused record name it
    static std::span<const Field<vault::PresenceLayer>> fields();
};
template <>
struct RecordTable<vault::SlotInfo> {
    static constexpr const char* name = "SlotInfo";
    static std::span<const Field<vault::SlotInfo>> fields();
};
template <>
struct RecordTable<vault::VaultConfig> {
    static constexpr const char* name = "VaultConfig";
    static std::span<const Field<vault::VaultConfig>> fields();
};
}  // namespace qm::record
