/*
 * Reads the item list and the journal that a vault kept in files of their own before the vault
 * file. The index reader maps each kind of failure to its own CryptoError. The journal reader
 * never fails: it drops lines it cannot open or parse. It also flags a file that exists but none
 * of which could be read, so the caller can keep it.
 */
#include "store/legacy_files.hpp"

#include <string>

#include "common/file.hpp"
#include "crypto/encoding.hpp"
#include "crypto/journal_box.hpp"
#include "crypto/seal.hpp"
#include "common/text.hpp"

namespace qm::store {
namespace fs = std::filesystem;
using crypto::IoError;

Result<std::vector<IndexItem>, CryptoError> read_legacy_index(const fs::path& dir, const Key32& master) {
    auto bytes = read_bytes_capped(dir / std::string(kLegacyIndexName), kLegacyIndexMaxBytes);
    if (!bytes) {
        const FileReadError& e = bytes.error();
        // A missing index is a vault that never had one, so it yields an empty list rather than an
        // error; other refusals (not a plain file, over the cap) become Other with their text.
        if (e.why == FileRefusal::Missing) return std::vector<IndexItem>{};
        if (e.why == FileRefusal::Unreadable) return Err(CryptoError::io(IoError::from_errno(e.os_error)));
        return Err(CryptoError::other(refusal_text(e, kLegacyIndexName)));
    }
    auto plain = crypto::open_sealed(master, *bytes, kLabelLegacyIndex);
    // Any failure to open the seal, whether a wrong key, a wrong label or damaged bytes, is
    // reported as Auth alone.
    if (!plain) return Err(CryptoError::auth());
    auto items = read_index_item(std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
    if (!items) return Err(CryptoError::meta());
    return std::move(items).value();
}

LegacyJournal read_legacy_journal(const fs::path& dir, const Key32& master,
                                  const std::optional<std::string>& log_priv_wrapped) {
    LegacyJournal out;
    const fs::path path = dir / std::string(kLegacyJournalName);
    // symlink_status counts a dangling link as present; an error while looking counts as absent.
    auto present = [&] {
        std::error_code ec;
        return fs::exists(fs::symlink_status(path, ec)) && !ec;
    };
    // Without a journal key the file is not read at all, and it is flagged only when something is
    // at the name.
    if (!log_priv_wrapped) {
        out.unreadable = present();
        return out;
    }
    auto priv = crypto::open_journal_private(*log_priv_wrapped, master);
    if (!priv) {
        out.unreadable = present();
        return out;
    }
    const crypto::PublicKey32 pub = crypto::x25519_public(*priv);
    auto bytes = read_file_capped(path, kLegacyJournalMaxBytes);
    if (!bytes) {
        // Missing means there is no journal, not an unreadable one; any other refusal flags the
        // file.
        out.unreadable = bytes.error().why != FileRefusal::Missing;
        return out;
    }
    const std::string_view text = *bytes;
    if (!is_utf8(text)) {
        out.unreadable = true;
        return out;
    }
    // Using `<=` reads a last line that has no newline. For "a\n": the first pass takes "a" and
    // start becomes 2, the size; the next pass gets an empty line, skips it and ends with start 3.
    for (std::size_t start = 0; start <= text.size();) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = trim_space(text.substr(start, end - start));
        start = end + 1;
        if (line.empty()) continue;
        auto box = crypto::base64_decode(line);
        // Lines too short to hold a box are skipped before any key work.
        if (!box || box->size() < crypto::kJournalBoxOverhead) continue;
        auto plain = crypto::open_journal_box(*priv, pub, *box, kLabelLegacyJournalEntry);
        if (!plain) continue;
        auto entry =
            record::from_text<Entry>(std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
        // A line that opens but does not parse as an Entry is dropped like a damaged one.
        if (entry) out.entries.push_back(std::move(entry).value());
    }
    return out;
}

}  // namespace qm::store
