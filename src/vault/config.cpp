/*
 * Gives the generic record code the JSON key for each member of the vault configuration and its
 * nested records, and wraps reading, serializing and saving that configuration. Each table is a
 * function-local static array built on first call and handed out as a span. Keys keep stored
 * spellings such as hello or dpapi while members carry other names, so a changed key string would
 * no longer match records already written.
 */
#include "vault/config.hpp"

#include <fmt/format.h>

#include <array>
#include <system_error>

#include "store/atomic.hpp"

namespace qm::record {

namespace {
constexpr auto kConfigDefaulted = Presence::defaulted;
}

std::span<const Field<crypto::KdfParams>> RecordTable<crypto::KdfParams>::fields() {
    static const std::array<Field<crypto::KdfParams>, 3> table{
        field<&crypto::KdfParams::m_kib>("m_kib"),
        field<&crypto::KdfParams::t>("t"),
        field<&crypto::KdfParams::p>("p"),
    };
    return table;
}

// The shared table reads the three fields first; the ceiling check follows, and out is assigned
// only when both pass, so a refused record leaves the caller's value untouched. Example: m_kib
// 2097152 exceeds 1048576 and yields kAboveCeilingRefusal followed by the values found and the
// ceiling, with the doubled braces printing as literal ones.
Status Codec<crypto::KdfParams>::read(const Json& v, crypto::KdfParams& out) {
    crypto::KdfParams k;
    if (auto s = read_record(v, k); !s) return s;
    if (!vault::within_ceiling(k))
        return Err(std::string(vault::kAboveCeilingRefusal) +
                   fmt::format("{{m_kib: {}, t: {}, p: {}}}, expected at most {{m_kib: {}, t: {}, p: {}}}", k.m_kib,
                               k.t, k.p, vault::kKdfCeiling.m_kib, vault::kKdfCeiling.t, vault::kKdfCeiling.p));
    out = k;
    return {};
}

std::span<const Field<vault::PinData>> RecordTable<vault::PinData>::fields() {
    using P = vault::PinData;
    // The key dpapiSecret maps to user_bound_secret; failures is the one member here marked
    // defaulted.
    static const std::array<Field<P>, 6> table{
        field<&P::salt>("salt"),
        field<&P::k1_by_master>("k1ByMaster"),
        field<&P::user_bound_secret>("dpapiSecret"),
        field<&P::wrapped>("wrapped"),
        field<&P::expires_at>("expiresAt"),
        field<&P::failures>("failures", kConfigDefaulted),
    };
    return table;
}

std::span<const Field<vault::PresenceLayer>> RecordTable<vault::PresenceLayer>::fields() {
    using H = vault::PresenceLayer;
    // The hello-named keys match the HelloLayer name used in refusal texts.
    static const std::array<Field<H>, 3> table{
        field<&H::s_by_master>("sByMaster"),
        field<&H::presence_secret_user_bound>("helloSecretDpapi"),
        field<&H::master_wrapped>("masterWrapped"),
    };
    return table;
}

std::span<const Field<vault::SlotInfo>> RecordTable<vault::SlotInfo>::fields() {
    using S = vault::SlotInfo;
    static const std::array<Field<S>, 5> table{
        field<&S::key_by_master>("keyByMaster"),
        field<&S::pwd_env>("pwdEnv"),
        field<&S::rec_env>("recEnv"),
        field<&S::pin_salt>("pinSalt"),
        field<&S::pin_env>("pinEnv"),
    };
    return table;
}

std::span<const Field<vault::VaultConfig>> RecordTable<vault::VaultConfig>::fields() {
    using C = vault::VaultConfig;
    // Lists each of the 25 VaultConfig members once; the kdf entry goes through
    // Codec<KdfParams>::read, so a record asking for a cost above the ceiling is refused here too.
    static const std::array<Field<C>, 25> table{
        field<&C::format>("format"),
        field<&C::vault_id>("vaultId"),
        field<&C::kdf>("kdf"),
        field<&C::pwd_salt>("pwdSalt"),
        field<&C::pwd_wrapped>("pwdWrapped"),
        field<&C::rec_salt>("recSalt"),
        field<&C::rec_wrapped>("recWrapped"),
        field<&C::created_at>("createdAt"),
        field<&C::presence_enabled>("helloEnabled", kConfigDefaulted),
        field<&C::presence_wrapped>("helloWrapped"),
        field<&C::presence_kek_user_bound>("helloKekDpapi"),
        field<&C::totp_enabled>("totpEnabled", kConfigDefaulted),
        field<&C::totp_secret_wrapped>("totpSecretWrapped"),
        field<&C::totp_backups>("totpBackups"),
        field<&C::settings>("settings", kConfigDefaulted),
        field<&C::pin>("pin"),
        field<&C::log_pub>("logPub"),
        field<&C::log_priv_wrapped>("logPrivWrapped"),
        field<&C::recovery_pdf_hashes>("recoveryPdfHashes", kConfigDefaulted),
        field<&C::presence_layer>("helloLayer"),
        field<&C::slot>("slot"),
        field<&C::second_vault_note>("secondVaultNote"),
        field<&C::totp_last_step>("totpLastStep", kConfigDefaulted),
        field<&C::features>("features", kConfigDefaulted),
        field<&C::migration_key_wrapped>("migrationKeyWrapped"),
    };
    return table;
}

}  // namespace qm::record

namespace qm::vault {

// Reading follows from_text, whose refusal texts reach the caller unchanged.
Result<VaultConfig, std::string> read_vault_config(std::string_view text) {
    return record::from_text<VaultConfig>(text);
}

std::string serialize_vault_config(const VaultConfig& c) { return record::to_compact(c); }
std::string serialize_vault_config_pretty(const VaultConfig& c) { return record::to_pretty(c); }

// The folder is created first because write_atomic receives only the file path; create_directories
// reports no error when the folder already exists. Both failures come back as their text.
Status save_vault_json(const std::filesystem::path& data_dir, const VaultConfig& c) {
    std::error_code ec;
    std::filesystem::create_directories(data_dir, ec);
    if (ec) return Err(crypto::IoError::from(ec).text());
    auto written = store::write_atomic(data_dir / "vault.json", serialize_vault_config_pretty(c));
    if (!written) return Err(written.error().text());
    return {};
}

}  // namespace qm::vault
