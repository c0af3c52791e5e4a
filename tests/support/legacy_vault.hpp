#pragma once
// Vaults from before the vault file, written from their formats: "vault.json"
// (the configuration, without slot, with a cheap key derivation),
// "index.qmi", "journal.qml" and the older protected files (".qmre") beside
// the user's files.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/secret.hpp"
#include "crypto/journal_box.hpp"
#include "crypto/metadata.hpp"
#include "store/index.hpp"
#include "store/journal.hpp"
#include "vault/config.hpp"

namespace qm::test {

struct JournalKeys {
    Key32 private_key;
    crypto::PublicKey32 public_key{};
};

// An older protected file of one file, under `master`, as the program wrote
// them beside the user's files.
void write_file_qmre(const std::filesystem::path& at, const Key32& master, const crypto::Metadata& meta,
                     const std::string& content);

// A journal key pair, stored in `config` (logPub, logPrivWrapped under `master`).
JournalKeys add_journal_keys(vault::VaultConfig& config, const Key32& master);

// The whole content of an "index.qmi".
std::vector<std::uint8_t> seal_legacy_index(const Key32& master, const std::vector<store::IndexItem>& items);
// One line of a "journal.qml" (without its line break).
std::string legacy_journal_line(const crypto::PublicKey32& recipient, const store::Entry& entry);

struct LegacyVaultOptions {
    // helloEnabled with the older helloWrapped / helloKekDpapi (needs the
    // user-bound protection installed).
    bool older_presence = false;
    bool damaged_journal_line = true;
    bool index = true;    // write "index.qmi"
    bool journal = true;  // write "journal.qml"
    std::int64_t now = 1'750'000'000;  // journal entries are dated the hours before
};

struct LegacyVault {
    vault::VaultConfig config;  // as written to "vault.json"
    Key32 master;
    std::string recovery_text;
    std::vector<store::IndexItem> items;    // as in "index.qmi"
    std::vector<store::Entry> entries;      // the readable entries of "journal.qml", in order
    std::vector<std::filesystem::path> qmre_files;  // one per item, same order
    std::vector<std::string> contents;      // what each file item holds (empty for the folder)
};

// Three items beside the user's files in `home` (a file whose entry lacks
// its original path, a folder, a file in a subfolder), their journal with one
// damaged line, and the configuration in `data_dir`.
LegacyVault write_legacy_vault(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                               std::string_view password, const LegacyVaultOptions& options = {});

}  // namespace qm::test
