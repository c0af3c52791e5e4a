#include "items/batch.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <utility>

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "common/test_point.hpp"
#include "items/import.hpp"
#include "items/vault_check.hpp"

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

}  // namespace

Batch::Batch(app::App& app, const Key32& key, int half, std::optional<std::uint64_t> epoch, BatchNotes notes)
    : app_(app), key_(key), half_(half), epoch_(epoch), notes_(std::move(notes)) {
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
    } catch (...) {
        // An unexpected failure of one path must not cost the paths placed
        // before it: they are recorded and wiped before it goes on.
        record_and_wipe();
        throw;
    }
}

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
    placed_.push_back(std::move(placed));
}

Status Batch::index_opens() {
    app::AppState& state = app_.state();
    std::lock_guard index_lock(state.store_lock);
    if (auto r = store::refresh_index(index_, state.store.dir, half_, key_); !r)
        return Err("Index illisible (" + r.error().text() + ") : rien n'a été chiffré ni effacé.");
    return {};
}

std::vector<store::Entry> Batch::notes_since(std::size_t from, const std::string* record_failure) {
    std::vector<store::Entry> entries;
    const std::int64_t now = app_.state().clock.now_unix();
    auto placed = placed_.begin();
    for (std::size_t slot = from; slot < paths_.size(); ++slot) {
        const bool is_placed = placed != placed_.end() && placed->slot == slot;
        const std::string* failure = nullptr;
        if (is_placed) {
            if (!record_failure) entries.push_back(store::Entry{now, "protect", placed->detail, ""});
            failure = record_failure;
            ++placed;
        } else if (outcomes_[slot] && !*outcomes_[slot]) {
            failure = &outcomes_[slot]->error();
        }
        if (!notes_) continue;
        for (auto& e : notes_(paths_[slot], failure)) {
            e.ts = now;
            entries.push_back(std::move(e));
        }
    }
    return entries;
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
    const std::size_t from = std::exchange(noted_, paths_.size());
    if (placed_.empty() && !notes_) return;
    app::AppState& state = app_.state();
    std::lock_guard op(state.op_lock);
    const auto entries = notes_since(from, nullptr);
    if (placed_.empty()) {
        // Only the caller's notes of paths that failed: the index stays as it is.
        if (!entries.empty()) (void)store::journal_append(state.store, half_, key_, entries, state.clock);
        return;
    }
    Result<void, store::IndexChangeError> recorded;
    {
        std::lock_guard index_lock(state.store_lock);
        recorded = store::change_index_and_journal(state.store, index_, half_, key_, index_change(), entries,
                                                   state.clock);
    }
    if (!recorded) {
        const auto& e = recorded.error();
        const std::string text = (e.unreadable ? "Index illisible (" : "Index non enregistré (") + e.error.text() +
                                 ") : l'original est conservé, rien n'a été effacé.";
        for (const auto& p : placed_) {
            ::unlink(p.blob.c_str());  // encrypted: no wipe needed
            fail(p.slot, text);
        }
        // The entries of this batch, now that none of its items is recorded.
        const auto failed = notes_since(from, &text);
        placed_.clear();
        if (!failed.empty()) (void)store::journal_append(state.store, half_, key_, failed, state.clock);
        return;
    }
    // Recorded: from here on no blob of theirs may be removed.
    auto placed = std::exchange(placed_, {});
    test_point::reach("protect.index-saved");
    // A vault file changed by another program may never open again: its
    // items are then no copy to wipe a source for.
    if (auto same = vault_file_as_opened(state, half_); !same) {
        for (const auto& p : placed) fail(p.slot, same.error());
        return;
    }
    for (auto& p : placed) {
        auto wiped = p.stored ? wipe_source(*p.stored) : wipe_file_source(p.replaces_pending, p.import_stamp);
        outcomes_[p.slot] = PathOutcome(PathProtected{std::move(p.item), std::move(wiped)});
    }
}

std::vector<PathOutcome> Batch::finish() {
    record_and_wipe();
    std::vector<PathOutcome> out;
    out.reserve(outcomes_.size());
    for (auto& o : outcomes_) out.push_back(o ? std::move(*o) : PathOutcome(Err(std::string(kNotFoundText))));
    return out;
}

}  // namespace qm::items
