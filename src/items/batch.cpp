#include "items/batch.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <span>
#include <unordered_set>
#include <utility>

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "common/test_point.hpp"
#include "crypto/seal.hpp"
#include "items/blob.hpp"
#include "items/import.hpp"
#include "items/vault_check.hpp"
#include "store/paths.hpp"
#include "store/vault_file.hpp"

namespace qm::items {
namespace fs = std::filesystem;

namespace {

// The path with links in its folders resolved, for comparing with others.
std::string overlap_key_of(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec) p = fs::path(path).lexically_normal();
    std::string s = p.string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

bool within(const std::string& inner, const std::string& outer) {
    return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
           (outer == "/" || inner[outer.size()] == '/');
}

// How many of `added`, from the first, the index region has room for after
// the entries of `index` as loaded. Entries an import drops are not
// counted: what this allows always fits.
std::size_t room_for(const store::LoadedIndex& index, std::span<const store::IndexItem> added) {
    std::size_t size = index.text.empty() ? record::to_compact(index.items).size() : index.text.size();
    for (std::size_t i = 0; i < added.size(); ++i) {
        size += 1 + record::dump_compact(record::write_record(added[i])).size();  // with its comma
        if (size > store::kIndexRegion.max_payload()) return i;
    }
    return added.size();
}

}  // namespace

Batch::Batch(app::App& app, const Key32& key, int half, std::optional<std::uint64_t> epoch, BatchNotes notes,
             WipeNotes wipe_notes)
    : app_(app), key_(key), half_(half), epoch_(epoch), notes_(std::move(notes)), wipe_notes_(std::move(wipe_notes)) {
    if (epoch_) index_ = app::take_index_cache(app_.state());
}

Batch::~Batch() {
    // Only reached with blobs waiting when an exception cut the batch short:
    // their sources are untouched, so the blobs are nobody's only copy.
    for (const auto& p : placed_) ::unlink(p.blob.c_str());
    if (epoch_) app::keep_index_cache(app_.state(), std::move(index_), *epoch_);
}

std::size_t Batch::open_slot(const std::string& path) {
    paths_.push_back(path);
    outcomes_.emplace_back();
    return paths_.size() - 1;
}

void Batch::fail(std::size_t slot, std::string text) { outcomes_[slot] = PathOutcome(Err(std::move(text))); }

void Batch::guarded(const std::function<void()>& work) {
    try {
        work();
        after_path();
    } catch (...) {
        // An unexpected failure of one path must not cost the paths placed
        // before it: they are recorded and wiped before it goes on.
        end_step();
        write_failures();
        throw;
    }
    test_point::reach("batch.path-done");
}

void Batch::hold_step() {
    if (op_.owns_lock()) return;
    op_ = std::unique_lock(app_.state().op_lock);
    step_bytes_ = 0;
}

void Batch::after_path() {
    if (placed_.empty()) {
        if (op_.owns_lock()) op_.unlock();
        return;
    }
    if (placed_.size() >= kStepPaths || step_bytes_ >= kStepBytes) end_step();
}

void Batch::end_step() {
    record_and_wipe();
    if (op_.owns_lock()) op_.unlock();
}

void Batch::make_room_on_disk(std::uint64_t bytes) {
    if (placed_.empty()) return;
    const app::AppState& state = app_.state();
    struct statvfs fsinfo {};
    if (::statvfs(state.store.blobs_dir.c_str(), &fsinfo) != 0) return;
    const std::uint64_t free = static_cast<std::uint64_t>(fsinfo.f_bavail) * fsinfo.f_frsize;
    // The blob is the source with a tag every chunk and its header; the
    // record rewrites the vault file beside itself when it shares the disk.
    std::uint64_t needed = bytes + bytes / 64 + (1u << 20);
    struct stat blobs {}, data {};
    if (::stat(state.store.blobs_dir.c_str(), &blobs) == 0 && ::stat(state.store.dir.c_str(), &data) == 0 &&
        blobs.st_dev == data.st_dev)
        needed += store::kVaultFileSize;
    // Recording and wiping what is placed gives back the room its sources held.
    if (free < needed) record_and_wipe();
}

std::string Batch::full_text() const {
    return "Index non enregistré (" + std::string(crypto::kCapacityText) +
           ") : l'original est conservé, rien n'a été effacé.";
}

std::string Batch::refused_early() const { return index_full_ ? full_text() : std::string(); }

void Batch::answer(const std::string& path, std::string text) { fail(open_slot(path), std::move(text)); }

void Batch::make_room_for(const std::string& path) {
    if (placed_.empty()) return;
    const std::string key = overlap_key_of(path);
    struct stat st {};
    const bool known = ::lstat(path.c_str(), &st) == 0;
    for (const auto& p : placed_) {
        const bool same_file = known && p.dev == st.st_dev && p.ino == st.st_ino;
        if (same_file || key == p.overlap_key || within(key, p.overlap_key) || within(p.overlap_key, key)) {
            record_and_wipe();
            return;
        }
    }
}

void Batch::place(Placed placed, const std::string& path) {
    placed.overlap_key = overlap_key_of(path);
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        placed.dev = st.st_dev;
        placed.ino = st.st_ino;
    }
    if (::lstat(placed.blob.c_str(), &st) == 0) {
        placed.blob_dev = st.st_dev;
        placed.blob_ino = st.st_ino;
        placed.blob_size = st.st_size;
        step_bytes_ += static_cast<std::uint64_t>(st.st_size);
    }
    placed_.push_back(std::move(placed));
}

void Batch::drop_lost() {
    std::erase_if(placed_, [&](const Placed& p) {
        struct stat st {};
        const bool blob_kept = ::lstat(p.blob.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == p.blob_dev &&
                               st.st_ino == p.blob_ino && st.st_size == p.blob_size;
        if (!blob_kept) {
            // Whatever has its name now is not ours to remove.
            fail(p.slot, kBlobLostText);
            return true;
        }
        // A source already gone was taken by someone else (or deleted):
        // recording it would store it twice or report a protection that
        // wiped nothing.
        const std::string source = p.stored ? p.stored->source.string() : p.replaces_pending;
        if (::lstat(source.c_str(), &st) != 0 && errno == ENOENT) {
            ::unlink(p.blob.c_str());
            fail(p.slot, kNotFoundText);
            return true;
        }
        return false;
    });
}

void Batch::fit_in_index() {
    app::AppState& state = app_.state();
    std::lock_guard index_lock(state.store_lock);
    // Unreadable here: the change reads it again and says so.
    if (store::refresh_index(state.store, index_, half_, key_, state.clock)) keep_what_fits();
}

void Batch::flush_placed() {
    if (placed_.empty()) return;
    // Its source goes right after the record: a name the disk never got
    // would leave the file in neither place after a power cut.
    auto flushed = flush_blob_folder(app_.state().store.blobs_dir);
    if (flushed) return;
    const std::string text = "Dossier des fichiers chiffrés non écrit sur le disque (" + flushed.error().text() +
                             ") : l'original est conservé, rien n'a été effacé.";
    for (const auto& p : placed_) {
        ::unlink(p.blob.c_str());  // encrypted: no wipe needed
        fail(p.slot, text);
    }
    placed_.clear();
}

void Batch::keep_what_fits() {
    std::vector<store::IndexItem> added;
    added.reserve(placed_.size());
    for (const auto& p : placed_) added.push_back(p.item);
    const std::size_t fits = room_for(index_, added);
    if (fits == placed_.size()) return;
    // In order: the first that does not fit and every later path wait for
    // room that a restore may make.
    index_full_ = true;
    for (std::size_t i = fits; i < placed_.size(); ++i) {
        ::unlink(placed_[i].blob.c_str());  // encrypted: no wipe needed
        fail(placed_[i].slot, full_text());
    }
    placed_.resize(fits);
}

void Batch::note_failures(std::vector<store::Entry> entries) {
    for (auto& e : entries) {
        auto key = std::make_tuple(e.kind, e.detail, e.method);
        auto [at, fresh] = failure_at_.try_emplace(std::move(key), failures_.size());
        if (fresh)
            failures_.emplace_back(std::move(e), 1);
        else
            ++failures_[at->second].second;
    }
}

void Batch::write_failures() {
    if (failures_.empty()) return;
    std::vector<store::Entry> entries;
    entries.reserve(failures_.size());
    for (auto& [e, count] : failures_) {
        if (count > 1) e.detail += " (" + std::to_string(count) + " fois)";
        entries.push_back(std::move(e));
    }
    failures_.clear();
    failure_at_.clear();
    app::AppState& state = app_.state();
    (void)store::journal_append(state.store, half_, key_, entries, state.clock);
}

Status Batch::index_opens() {
    app::AppState& state = app_.state();
    std::lock_guard index_lock(state.store_lock);
    if (auto r = store::refresh_index(state.store, index_, half_, key_, state.clock); !r)
        return Err(source_kept_text(r.error(), true, " : rien n'a été chiffré ni effacé."));
    return {};
}

Batch::Notes Batch::notes_since(std::size_t from, std::size_t end) {
    Notes notes;
    const std::int64_t now = app_.state().clock.now_unix();
    auto placed = placed_.begin();
    for (std::size_t slot = from; slot < end; ++slot) {
        const bool is_placed = placed != placed_.end() && placed->slot == slot;
        const std::string* failure = nullptr;
        if (is_placed) {
            notes.recorded.push_back(store::Entry{now, "protect", placed->detail, ""});
            ++placed;
        } else if (outcomes_[slot] && !*outcomes_[slot]) {
            failure = &outcomes_[slot]->error();
        } else {
            continue;
        }
        if (!notes_) continue;
        for (auto& e : notes_(paths_[slot], failure)) {
            e.ts = now;
            (failure ? notes.failed : notes.recorded).push_back(std::move(e));
        }
    }
    return notes;
}

store::IndexChange Batch::index_change() const {
    store::IndexChange change;
    std::vector<std::string> imported;
    for (const auto& p : placed_) {
        change.added.push_back(p.item);
        if (!p.replaces_pending.empty()) imported.push_back(p.replaces_pending);
    }
    // An imported file's pending entries give way to its item.
    if (!imported.empty())
        change.drop = [imported](const store::IndexItem& e) {
            if (!e.blob.empty()) return false;
            for (const auto& path : imported)
                if (same_qmre_path(e.qmre_path, path)) return true;
            return false;
        };
    return change;
}

void Batch::record_and_wipe() {
    // The path being worked on when its step ends early has its notes
    // written with the next record.
    std::size_t end = paths_.size();
    if (end > noted_ && !outcomes_[end - 1] && (placed_.empty() || placed_.back().slot != end - 1)) --end;
    const std::size_t from = std::exchange(noted_, end);
    app::AppState& state = app_.state();
    drop_lost();
    flush_placed();
    if (!placed_.empty()) fit_in_index();
    // Every path's fate is known: the caller's notes are asked for now,
    // with no lock of the store held, as they may log or take the main lock.
    Notes notes = notes_since(from, end);
    if (placed_.empty()) return note_failures(std::move(notes.failed));
    test_point::reach("batch.recording");
    Result<void, store::IndexChangeError> recorded;
    {
        std::lock_guard index_lock(state.store_lock);
        recorded = store::change_index_and_journal(state.store, index_, half_, key_, index_change(), notes.recorded,
                                                   state.clock);
    }
    if (!recorded) {
        const auto& e = recorded.error();
        const std::string text = source_kept_text(e.error, e.unreadable);
        for (const auto& p : placed_) {
            ::unlink(p.blob.c_str());  // encrypted: no wipe needed
            fail(p.slot, text);
        }
        // The entries of this step, now that none of its items is recorded.
        placed_.clear();
        return note_failures(notes_since(from, end).failed);
    }
    note_failures(std::move(notes.failed));
    // Recorded: from here on no blob of theirs may be removed.
    auto placed = std::exchange(placed_, {});
    test_point::reach("protect.index-saved");
    // Each source goes only while the vault file names its item: a file
    // another program put at its name (an older copy, a sync, a backup) is
    // replaced by this program's own before the next wipe starts.
    std::optional<NotRecorded> stop;
    std::unordered_set<std::string> kept_after_stop;
    for (auto& p : placed) {
        if (stop) {
            stop->kept = kept_after_stop.contains(p.item.blob);
            fail(p.slot, source_kept_text(*stop));
            continue;
        }
        if (auto kept = keep_source_unless_recorded(p, stop); !kept.empty()) {
            fail(p.slot, std::move(kept));
            if (stop) kept_after_stop = kept_blobs(state, half_, key_);
            continue;
        }
        auto wiped = p.stored ? wipe_source(*p.stored) : wipe_file_source(p.replaces_pending, p.import_stamp);
        // Replaced while the wipe went on: the item must be in the file as it
        // is now, or the answer says where its only copy is. A file that
        // could not be looked at is no answer that the item is gone: the
        // copy this program keeps may name it still.
        const std::string blob_path = store::blob_path(state.store.blobs_dir, p.item.blob).string();
        auto named = blob_recorded(state, index_, half_, key_, p.item.blob);
        if (!named) {
            fail(p.slot, source_wiped_text(named.error(), blob_path));
            if (named.error().unreadable) {
                stop = std::move(named).error();
                kept_after_stop = kept_blobs(state, half_, key_);
            }
            continue;
        }
        if (!*named) {
            fail(p.slot, wiped_while_replaced_text(blob_path));
            continue;
        }
        outcomes_[p.slot] = PathOutcome(PathProtected{std::move(p.item), std::move(wiped)});
        test_point::reach("batch.source-done");
        if (!wipe_notes_) continue;
        auto notes_of_wipe = wipe_notes_(paths_[p.slot], outcomes_[p.slot]->value());
        for (auto& e : notes_of_wipe) e.ts = state.clock.now_unix();
        note_failures(std::move(notes_of_wipe));
    }
    step_bytes_ = 0;
}

std::string Batch::keep_source_unless_recorded(const Placed& p, std::optional<NotRecorded>& stop) {
    auto named = blob_recorded(app_.state(), index_, half_, key_, p.item.blob);
    if (named && *named) {
        // Named, and still the file placed: the item's only copy once the source goes.
        struct stat st {};
        const bool blob_kept = ::lstat(p.blob.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                               st.st_dev == p.blob_dev && st.st_ino == p.blob_ino && st.st_size == p.blob_size;
        return blob_kept ? std::string() : std::string(kBlobGoneText);
    }
    // Its blob stays too: the item may be named again.
    if (named) return kItemNoLongerIndexedText;
    std::string text = source_kept_text(named.error());
    if (named.error().unreadable) stop = std::move(named).error();
    return text;
}

std::vector<PathOutcome> Batch::finish() {
    end_step();
    write_failures();
    std::vector<PathOutcome> out;
    out.reserve(outcomes_.size());
    for (auto& o : outcomes_) out.push_back(o ? std::move(*o) : PathOutcome(Err(std::string(kNotFoundText))));
    return out;
}

}  // namespace qm::items
