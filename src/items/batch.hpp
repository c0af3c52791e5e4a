#pragma once
// Paths protected or imported together. Each path in turn is checked,
// encrypted, verified and its blob moved into place; then every blob placed
// in the step is recorded in one save of the index, with the journal entries
// of its paths in the same rewrite of the vault file, and only then are their
// sources wiped. When that save fails, every placed blob is removed again
// and no source is touched: a source goes only once its item is recorded,
// and a recorded item always has its blob.
//
// The work goes in steps. A step holds op_lock from its first path's checks
// until the sources of what it placed are wiped, so that no other operation
// ever sees a blob that no index names; it ends once it has placed a bounded
// number of paths or bytes, before a blob that would not fit in the free
// space beside those placed, and at the end of the batch. Failures go to the
// journal at the end, each distinct entry once with its count.
// Before recording, each placed blob must still be the file that was placed
// and each source must still be there; what fails that is answered alone.
// Before each wipe starts, and once it is done, the vault file must still
// name the item: a file another program put at its name is replaced by the
// program's own first, or the source stays (and a source already wiped is
// answered with where its encrypted copy is). When it cannot be put back,
// the answer says so, and that the item is recorded all the same in the
// copy the program keeps: never that the vault lost it.
// What does not fit in the index is answered with the capacity text, and
// the rest of the batch with it, without work.
//
// One read of the vault file serves the checks of every path and the record
// while nothing else rewrites the file; the index so loaded goes back to the
// application's cache for the next operation. A path that overlaps one already
// placed (the same file or folder, or one inside the other) first has the
// placed ones recorded and wiped, so that it is worked on as it is after
// them, as a path after path protection would find it.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/secret.hpp"
#include "items/protect.hpp"
#include "items/source.hpp"
#include "items/vault_check.hpp"
#include "store/index.hpp"
#include "store/journal.hpp"

namespace qm::app {
class App;
}

namespace qm::items {

// Journal entries a caller writes with the batch for one of its paths:
// `failure` is the path's error text, or null for a path whose item is
// being recorded. Their time is set to the record's.
using BatchNotes = std::function<std::vector<store::Entry>(const std::string& path, const std::string* failure)>;
// Journal entries a caller writes for a recorded path once its source's wipe
// is done (what the wipe left, when it matters to the caller).
using WipeNotes = std::function<std::vector<store::Entry>(const std::string& path, const PathProtected& done)>;

// A placed blob that is no longer the file the batch placed.
inline constexpr const char* kBlobLostText =
    "Le fichier chiffré a été retiré du coffre avant d'être enregistré : l'original est conservé, rien n'a été "
    "effacé.";

// A recorded item whose blob another program removed before its source's wipe.
inline constexpr const char* kBlobGoneText =
    "Le fichier chiffré a été retiré du coffre : l'original est conservé, rien n'a été effacé.";

class Batch {
public:
    // A step's bounds: another operation waits for op_lock no longer than
    // this, or one large file; a kill leaves at most this unrecorded.
    static constexpr std::size_t kStepPaths = 100;
    static constexpr std::uint64_t kStepBytes = 64ull << 20;

    // `key` is copied: the batch records with it even after a lock. Given the
    // epoch of the session the key came from, the batch starts from the
    // application's cached index and leaves its own there while that
    // session lasts.
    Batch(app::App& app, const Key32& key, int half, std::optional<std::uint64_t> epoch = {},
          BatchNotes notes = {}, WipeNotes wipe_notes = {});
    // Blobs never recorded (the batch was given up halfway) are removed.
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    // The path's checks, encryption and placement; a ".qmre" file goes to the import.
    void protect(const std::string& path);
    // An older protected file re-encrypted into a blob of the store.
    void import(const std::string& path);
    // A path answered without any work.
    void answer(const std::string& path, std::string text);

    // Records what is placed and wipes its sources; one outcome per path
    // handed over, in order. Failures noted for the journal are written
    // here, each distinct one once with its count.
    std::vector<PathOutcome> finish();

private:
    struct Placed {
        std::size_t slot;
        store::IndexItem item;
        std::filesystem::path blob;
        std::string replaces_pending;  // import: the path its pending entries wait for
        std::string detail;            // of its journal entry
        std::optional<Stored> stored;  // protection: what its wipe needs
        ops::FileStamp import_stamp;   // import: the version of the older file read
        std::string overlap_key;
        dev_t dev = 0;
        ino_t ino = 0;
        // The blob file as placed.
        dev_t blob_dev = 0;
        ino_t blob_ino = 0;
        off_t blob_size = -1;
    };
    struct Notes {
        std::vector<store::Entry> recorded;  // written with the record
        std::vector<store::Entry> failed;    // written at the end, once each
    };

    std::size_t open_slot(const std::string& path);
    void guarded(const std::function<void()>& work);
    // op_lock for the step, taken when the step begins.
    void hold_step();
    // After a path: the step ends when it placed nothing (nothing to keep
    // from others) or reached its bounds.
    void after_path();
    void end_step();
    // Ends the step first when a blob of `bytes` would not fit beside those placed.
    void make_room_on_disk(std::uint64_t bytes);
    // Fails the placed paths whose blob or source is gone; leaves the rest.
    void drop_lost();
    // Reads the index again and fails the placed paths it has no room for.
    // Under the store lock, so nothing here calls the caller or logs.
    void fit_in_index();
    void keep_what_fits();
    // Fails every placed path, its blob removed, when the names of the blobs
    // cannot be flushed to the disk.
    void flush_placed();
    std::string full_text() const;
    // Why a path is answered without work, or empty.
    std::string refused_early() const;
    void note_failures(std::vector<store::Entry> entries);
    void write_failures();
    void protect_one(const std::string& path);
    void fail(std::size_t slot, std::string text);
    void import_at(std::size_t slot, const std::string& path);
    // Records and wipes the placed paths first when `path` overlaps one of them.
    void make_room_for(const std::string& path);
    void place(Placed placed, const std::string& path);
    Status index_opens();
    // Records the placed blobs with the journal entries of the paths since
    // the last record, then wipes their sources. The store lock is held only
    // around the reads and the rewrite of the vault file, never while the
    // caller's notes are asked for.
    void record_and_wipe();
    // Before a recorded path's wipe: empty while the vault file names its
    // item (put back first when another program replaced it), else the
    // answer of a source that stays; `stop` gets the failed look that
    // answers for every later source when none of them may go either.
    std::string keep_source_unless_recorded(const Placed& p, std::optional<NotRecorded>& stop);
    store::IndexChange index_change() const;
    Notes notes_since(std::size_t from, std::size_t end);

    app::App& app_;
    const Key32 key_;
    const int half_;
    const std::optional<std::uint64_t> epoch_;
    BatchNotes notes_;
    WipeNotes wipe_notes_;
    store::LoadedIndex index_;
    std::unique_lock<std::mutex> op_;
    std::uint64_t step_bytes_ = 0;
    bool index_full_ = false;
    // Failures to journal: each distinct entry with its count, in first-seen order.
    std::vector<std::pair<store::Entry, std::size_t>> failures_;
    std::map<std::tuple<std::string, std::string, std::string>, std::size_t> failure_at_;
    std::vector<std::string> paths_;
    std::vector<std::optional<PathOutcome>> outcomes_;
    std::vector<Placed> placed_;
    std::size_t noted_ = 0;  // paths whose journal entries are written
};

}  // namespace qm::items
