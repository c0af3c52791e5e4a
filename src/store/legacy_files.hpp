#pragma once
// The item list and the journal of a vault from before the vault file, kept
// in files of their own beside its "vault.json". The program never writes
// them: it reads them once, when such a vault moves into the vault file.
//
//   "index.qmi"   one sealed value under the master key, label
//                 "quillmere:index": the JSON array of IndexItem.
//   "journal.qml" text lines; each the Base64 of a journal box (ephemeral
//                 X25519 key ‖ sealed value, label "quillmere:journal:entry")
//                 of one Entry as JSON, sealed to the vault's journal key.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/secret.hpp"
#include "crypto/error.hpp"
#include "store/index.hpp"
#include "store/journal.hpp"

namespace qm::store {

inline constexpr std::string_view kLegacyConfigName = "vault.json";
inline constexpr std::string_view kLegacyIndexName = "index.qmi";
inline constexpr std::string_view kLegacyJournalName = "journal.qml";
// The largest older files read. The record and the index must fit their
// regions once moved (64 KiB and 2 MiB of compact JSON), so anything many
// times larger is no such file whatever its layout; the journal keeps only a
// week once moved, and 64 MiB of lines is years of it.
inline constexpr std::size_t kLegacyConfigMaxBytes = 1024 * 1024;
inline constexpr std::size_t kLegacyIndexMaxBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kLegacyJournalMaxBytes = 64 * 1024 * 1024;
inline constexpr std::string_view kLabelLegacyIndex = "quillmere:index";
inline constexpr std::string_view kLabelLegacyJournalEntry = "quillmere:journal:entry";

// The items in file order. A missing file is an empty list; a file that
// cannot be read is Io (Other for something not a file, or too large), one
// that does not open is Auth, one that does not parse is Meta.
Result<std::vector<IndexItem>, CryptoError> read_legacy_index(const std::filesystem::path& dir, const Key32& master);

struct LegacyJournal {
    std::vector<Entry> entries;  // file order; damaged, foreign or unreadable lines left out
    // The file exists but none of it could be read: not readable, not UTF-8,
    // or no journal key to open it with. Such a file is worth keeping.
    bool unreadable = false;
};

// Never fails: what cannot be read is left out. `log_priv_wrapped` is the
// configuration's sealed journal private key, when it has one.
LegacyJournal read_legacy_journal(const std::filesystem::path& dir, const Key32& master,
                                  const std::optional<std::string>& log_priv_wrapped);

}  // namespace qm::store
