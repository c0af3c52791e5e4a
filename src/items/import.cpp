/*
 * Brings older protected files into the store. Batch::import answers an early refusal or else
 * takes the step and hands the path to import_at. import_at matches the path to a pending index
 * entry, reads the header under the vault key and re-encrypts that same opened file into a
 * temporary blob. It then verifies and places the blob and records an item. import_pending gathers
 * the pending paths and runs import_paths on a blocking worker through run_batch. Each failing
 * step answers the slot through fail with a French text.
 */
#include "items/import.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "app/app.hpp"
#include "app/logging.hpp"
#include "app/runtime.hpp"
#include "common/test_point.hpp"
#include "crypto/encoding.hpp"
#include "crypto/protected_file.hpp"
#include "items/batch.hpp"
#include "items/blob.hpp"
#include "ops/archive.hpp"
#include "ops/names.hpp"
#include "ops/progress.hpp"
#include "store/paths.hpp"
#include "store/vault_file.hpp"

namespace qm::items {
namespace fs = std::filesystem;
using crypto::CryptoError;

// Plain byte equality with no case folding or normalisation, so "a/x.qmre" and "a//x.qmre" count
// as two paths.
bool same_qmre_path(std::string_view a, std::string_view b) { return a == b; }

namespace {

bool is_pending_for(const store::IndexItem& e, const std::string& path) {
    // An entry waits for its file only while it has no blob; once imported, its item carries a
    // blob name and the path no longer matches.
    return e.blob.empty() && same_qmre_path(e.qmre_path, path);
}

// A file whose key does not open under this vault's key is another vault's
// (or damaged in those very bytes, which looks the same). Once the key has
// opened, the file is this vault's and whatever fails is damage: the error
// says which.
std::string unreadable_text(const CryptoError& e, bool key_refused, const char* foreign) {
    return key_refused ? std::string(foreign) : e.text();
}

// The plaintext of a folder's file must unpack as restore would unpack it,
// checked by the same reading as a protection's.
ReadBackCheck restorable(const crypto::Metadata& meta) {
    if (meta.kind != crypto::ItemKind::Folder) return {};
    // Anything other than a folder gets a default, empty check.
    return [](ops::ByteSource& plain) { return ops::read_back_archive(plain, ops::kImportRefused); };
}

}  // namespace

void Batch::import(const std::string& path) {
    guarded([&] {
        const std::size_t slot = open_slot(path);
        // The early refusal comes before hold_step, so it answers without waiting for the
        // operation lock.
        if (auto refused = refused_early(); !refused.empty()) return fail(slot, std::move(refused));
        hold_step();
        make_room_for(path);
        import_at(slot, path);
    });
}

void Batch::import_at(std::size_t slot, const std::string& path) {
    app::AppState& state = app_.state();
    // import_at is also reached from protect_one for a ".qmre" name, so it takes the step itself
    // as well.
    hold_step();

    // The index must open before matching; its error becomes the slot's answer.
    if (auto r = index_opens(); !r) return fail(slot, r.error());
    std::optional<std::string> matched_id;
    // The first entry pending for this exact path lends its id. With none, the import still goes
    // on and a fresh id is drawn when the item is built.
    for (const auto& e : index_.items)
        if (is_pending_for(e, path)) {
            matched_id = e.id;
            break;
        }
    // One opening serves the header and the copy: what is read, checked and
    // wiped is one file, and a FIFO or device never blocks the import.
    auto opened = open_regular_file(path, 8192);
    if (!opened) {
        const CryptoError& e = opened.error();
        if (e.kind() == CryptoError::Kind::Other) return fail(slot, e.text());  // a link or a special file
        // Not one of the vault's pending files: whatever stops the opening
        // reads as not found.
        return fail(slot, matched_id ? e.text() : std::string(kQmreMissingText));
    }
    crypto::Metadata meta;
    {
        bool key_refused = false;
        // Opening the header is what proves the key: key_refused separates a key that did not open
        // from damage after it.
        auto header = crypto::read_header(opened.value().file, key_, std::nullopt, &key_refused);
        if (!header)
            return fail(slot,
                        unreadable_text(header.error(), key_refused, matched_id ? kQmreAuthText : kQmreForeignText));
        meta = header.value().metadata;
    }
    // Room is asked for the old file's full size, taken from the stat of the opened file.
    make_room_on_disk(static_cast<std::uint64_t>(opened.value().st.st_size));
    auto slot_of_blob = reserve_blob(state);
    if (!slot_of_blob) return fail(slot, std::move(slot_of_blob).error());
    const std::string& blob_name = slot_of_blob.value().name;
    const fs::path& target = slot_of_blob.value().path;
    // An existing target is refused rather than overwritten.
    if (blob_taken(target)) return fail(slot, blob_exists_error(target, false).text());
    const struct stat& st = opened.value().st;
    const ops::FileStamp stamp = ops::FileStamp::of(st);

    const fs::path tmp = blob_temp_path(target);
    bool key_refused = false;
    auto written = write_protected_temp(tmp, key_, meta, [&](ByteSink& out) -> CryptoStatus {
        // The same opened file, from its start again.
        int fd = ::dup(opened.value().file.fd());
        if (fd < 0) return Err(crypto::map_io_error(crypto::IoError::from_errno(errno)));
        crypto::FileSource file(fd, 1 << 20);
        // A dup'ed descriptor shares its file offset with the original, which the header read
        // above has moved; seeking back to 0 restarts from the first byte.
        if (::lseek(fd, 0, SEEK_SET) < 0) return Err(crypto::map_io_error(crypto::IoError::from_errno(errno)));
        // Progress counts the old file's bytes, header included, against its st_size.
        ops::ProgressReader counted(file, static_cast<std::uint64_t>(st.st_size),
                                    ops::progress_reporter(app_, path, "import"));
        // The header is read again from the stream so DecryptReader starts right after it; this
        // key_refused feeds the error text if writing fails.
        auto header = crypto::read_header(counted, key_, std::nullopt, &key_refused);
        if (!header) return Err(std::move(header).error());
        crypto::DecryptReader reader(std::move(header).value(), counted);
        std::vector<std::uint8_t> buf(8192);
        if (auto r = crypto::copy_stream(reader, out, buf); !r) return Err(crypto::map_io_error(std::move(r).error()));
        return std::monostate{};
    });
    // The temporary is unlinked before answering, so no partial blob stays next to the target.
    if (!written) {
        ::unlink(tmp.c_str());
        // Only the auth text applies here: the header already opened once under this key, so a
        // refusal means this vault's key did not open the file.
        return fail(slot, unreadable_text(written.error(), key_refused, kQmreAuthText));
    }
    if (auto r = verify_and_place(tmp, target, key_, written.value(), path, stamp, restorable(meta)); !r)
        return fail(slot, r.error().text());
    test_point::reach("protect.blob-placed");

    // Reusing the matched id turns the pending entry into this item; an unmatched file gets a
    // random_hex(8) id.
    store::IndexItem item{matched_id.value_or(crypto::random_hex(8)),
                          blob_name,
                          "",
                          ops::original_path_from_qmre(path),
                          meta.name,
                          meta.kind,
                          meta.size,
                          meta.file_count,
                          meta.protected_at,
                          meta.modified};
    std::string detail = "Importé dans le coffre : " + item.name;
    // Unlike protect_one, Placed carries the ".qmre" path as the source and no stored result.
    place(Placed{slot, std::move(item), target, path, std::move(detail), std::nullopt, stamp}, path);
}

PathOutcome import_qmre_file(app::App& app, const Key32& key, int half, const std::string& path) {
    Batch batch(app, key, half);
    batch.import(path);
    // A batch of one path: finish yields its outcome first, so front() is this path's.
    return std::move(batch.finish().front());
}

Result<std::vector<std::string>, std::string> pending_imports(app::AppState& state, const app::UnlockedVault& vault) {
    std::vector<std::string> paths;
    std::lock_guard index_lock(state.store_lock);
    // Loaded under store_lock, so the index is read as one consistent state.
    auto items = store::load_index(state.store, vault.half, vault.key, state.clock);
    if (!items) return Err(items.error().text());
    for (const auto& e : items.value()) {
        struct stat st;
        // Keeps entries with no blob whose recorded path still names something other than a
        // folder; stat follows links, and a path it cannot stat is skipped.
        if (e.blob.empty() && !e.qmre_path.empty() && ::stat(e.qmre_path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            paths.push_back(e.qmre_path);
    }
    return paths;
}

std::vector<PathOutcome> import_paths(app::App& app, const std::vector<std::string>& paths, app::UnlockedVault vault) {
    return run_batch(app, paths, vault, [](Batch& batch, const std::string& p) { batch.import(p); });
}

Result<ImportBatch, std::string> import_pending(app::App& app) {
    auto vault = app::require_unlocked(app.state());
    if (!vault) return Err(std::move(vault).error());
    auto paths = pending_imports(app.state(), vault.value());
    if (!paths) return Err(std::move(paths).error());
    // The list is copied into the worker and the vault moved in, so `paths` is still there to be
    // returned next to the outcomes.
    auto outcomes = app.runtime().blocking([&app, list = paths.value(), open = std::move(vault).value()]() {
        return import_paths(app, list, open);
    });
    if (!outcomes) return Err(std::move(outcomes).error());
    return ImportBatch{std::move(paths).value(), std::move(outcomes).value()};
}

}  // namespace qm::items
