/*
 * Keeps the app lock's process-wide state and moves processes through it: examine_process turns a
 * matching process into a request, hold_locked_app records and then freezes it, and
 * allow_locked_app, release_app_locks and thaw_all_app_locks thaw it again. The `suspended` list
 * and frozen_apps.json change together under that list's lock, with the file written before a
 * freeze and after a thaw. resume_after_restart rebuilds the list from the file at start, and the
 * last three functions read and write it as records of pid and start time.
 */
#include "applock/holds.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <system_error>

#include "app/app.hpp"
#include "app/logging.hpp"
#include "applock/program_file.hpp"
#include "common/file.hpp"
#include "common/record.hpp"
#include "common/test_point.hpp"
#include "store/atomic.hpp"

namespace qm::record {
// Maps ProcessId to the record fields "pid" and "startTime", the form each entry of
// frozen_apps.json takes.
template <>
struct RecordTable<platform::ProcessId> {
    static constexpr const char* name = "FrozenApp";
    static std::span<const Field<platform::ProcessId>> fields() {
        using P = platform::ProcessId;
        static const std::array<Field<P>, 2> table{
            field<&P::pid>("pid"),
            field<&P::start>("startTime"),
        };
        return table;
    }
};
}  // namespace qm::record

namespace qm::applock {

namespace {

namespace fs = std::filesystem;

// Null until a test hands in a table; atomic so that a reader on another thread always sees a
// whole pointer.
std::atomic<platform::ProcessTable*> g_table{nullptr};

// Written before a process is frozen and after it is thawed, so that the
// file never misses a process that is frozen; an empty list leaves no file.
// False when the list is not on disk as given.
bool save_frozen(const fs::path& data_dir, const std::vector<FrozenApp>& frozen) {
    std::error_code ec;
    // An empty list removes the file; a file already absent leaves ec clear and so also counts as
    // success.
    if (frozen.empty()) return fs::remove(data_dir / kFrozenAppsFile, ec) || !ec;
    // Past this many, the oldest would fall off the file: never freeze one more.
    if (frozen.size() > kMaxFrozenRecords) return false;
    std::vector<platform::ProcessId> ids;
    for (const auto& f : frozen) ids.push_back(f.id);
    // Only the ids are written; names are rebuilt from the process list at the next start.
    return store::write_atomic(data_dir / kFrozenAppsFile, serialize_frozen_apps(ids)).ok();
}

// Thaws and forgets the frozen processes `pick` chooses; answers the names of
// those that woke (a process gone meanwhile wakes no one).
std::vector<std::string> thaw_where(app::App& app, const std::function<bool(const FrozenApp&)>& pick) {
    std::vector<std::string> woken;
    // The list's lock is held through the thaw and the rewrite, so the file follows each change in
    // order.
    auto frozen = app_lock_state().suspended.lock();
    // stable_partition moves the picked entries to the end, keeping both groups in their order, so
    // one erase drops all of them.
    const auto first =
        std::stable_partition(frozen->begin(), frozen->end(), [&](const FrozenApp& f) { return !pick(f); });
    if (first == frozen->end()) return woken;
    for (auto it = first; it != frozen->end(); ++it)
        if (process_table().set_suspended(it->id, false)) woken.push_back(it->name);
    frozen->erase(first, frozen->end());
    // A failed rewrite is ignored; ids left in the file are skipped at restart unless that process
    // is still stopped under the same start time.
    save_frozen(app.state().data_dir, *frozen);
    return woken;
}

}  // namespace

AppLockState& app_lock_state() {
    static AppLockState state;
    return state;
}

platform::ProcessTable& process_table() {
    platform::ProcessTable* t = g_table.load();
    return t ? *t : platform::system_process_table();
}

void set_process_table(platform::ProcessTable* table) { g_table.store(table); }

std::optional<PendingAppLock> peek_pending_app_lock() { return *app_lock_state().pending.lock(); }

Examination examine_process(platform::ProcessTable& table, const platform::ProcessEntry& proc,
                            const std::vector<LockedTarget>& targets) {
    ExaminedProcess examined(table, proc);
    std::optional<platform::ProcessFacts> facts;
    // One read of a file that two entries name.
    std::map<fs::path, std::optional<std::string>> digests;
    for (const auto& target : targets) {
        auto file = examined.running(target);
        if (!file) continue;
        // Facts and the allowance are looked up only once, and only when some target matches, so
        // an unmatched process costs no lookups.
        if (!facts) {
            facts = table.facts(proc.pid);
            if (!facts) return {};  // gone
            auto allowance = app_lock_state().allowance.lock();
            // A process whose pid and start time equal the current allowance is spared whatever it
            // runs.
            if (*allowance && (*allowance)->id == platform::ProcessId{proc.pid, facts->start}) return {};
        }
        // try_emplace leaves a failed digest as nullopt, so an unreadable file is read once and
        // then never matches.
        auto [at, fresh] = digests.try_emplace(*file);
        if (fresh) {
            auto digest = applock::program_digest(*file);
            if (digest) at->second = std::move(digest).value();
        }
        if (!at->second || !digest_matches(target.app->hash, *at->second)) continue;
        return {PendingAppLock{file->string(), target.app->name, proc.pid, facts->start}, false};
    }
    // No match; `again` tells the caller an interpreter showed no arguments yet and should be
    // looked at on the next pass.
    return {std::nullopt, examined.undecided()};
}

Hold hold_locked_app(app::App& app, const PendingAppLock& request) {
    platform::ProcessTable& table = process_table();
    if (is_self_or_ancestor(table, request.pid)) return Hold::spared;
    AppLockState& st = app_lock_state();
    {
        auto frozen = st.suspended.lock();
        // A process already in the list, such as one taken over at restart, is frozen again
        // without a second record.
        const bool known = std::any_of(frozen->begin(), frozen->end(),
                                       [&](const FrozenApp& f) { return f.id == request.id(); });
        if (!known) {
            frozen->push_back({request.id(), request.name});
            // The record must reach disk before the freeze; if it cannot, the entry is dropped and
            // nothing is frozen.
            if (!save_frozen(app.state().data_dir, *frozen)) {
                frozen->pop_back();
                return Hold::unrecorded;
            }
        }
        // When the freeze fails, a record added just now is withdrawn and the file rewritten; an
        // entry that was already known stays.
        if (!table.set_suspended(request.id(), true)) {
            if (!known) {
                frozen->pop_back();
                (void)save_frozen(app.state().data_dir, *frozen);
            }
            return Hold::spared;
        }
    }
    *st.pending.lock() = request;
    test_point::reach("app-lock.held");
    return Hold::held;
}

std::string unrecorded_hold_text(std::string_view name) {
    return fmt::format(
        "Application verrouillée non suspendue : {} (la liste des applications suspendues « {} » ne peut pas être "
        "enregistrée ; suspendue sans elle, l'application risquerait de le rester après un arrêt de Quillmere)",
        name, kFrozenAppsFile);
}

void allow_locked_app(app::App& app, const platform::ProcessId& id) {
    AppLockState& st = app_lock_state();
    *st.allowance.lock() = AppLockAllowance{id, app.clock().now_mono()};
    st.pending.lock()->reset();
    (void)thaw_where(app, [&id](const FrozenApp& f) { return f.id == id; });
}

void release_app_locks(app::App& app) {
    // Only the pending request gets an allowance; every other frozen process is merely thawed and
    // journaled as resumed.
    if (auto req = peek_pending_app_lock()) {
        allow_locked_app(app, req->id());
        app::log_event_or_pend(app.state(), "unlock", "Application autorisée : " + req->name, "applock");
    }
    for (const auto& name : thaw_where(app, [](const FrozenApp&) { return true; }))
        app::log_event_or_pend(app.state(), "unlock", "Application reprise : " + name, "applock");
}

Status allow_held_apps(app::App& app) {
    if (auto open = app::require_unlocked(app.state()); !open) return Err{std::move(open).error()};
    release_app_locks(app);
    return {};
}

void thaw_all_app_locks(app::App& app) {
    app_lock_state().pending.lock()->reset();
    (void)thaw_where(app, [](const FrozenApp&) { return true; });
}

void resume_after_restart(app::App& app) {
    const fs::path& dir = app.state().data_dir;
    std::error_code ec;
    // No file means nothing was left frozen; the process list is fetched only when the file holds
    // ids.
    if (!fs::exists(fs::symlink_status(dir / kFrozenAppsFile, ec))) return;
    platform::ProcessTable& table = process_table();
    const std::vector<platform::ProcessId> ids = load_frozen_apps(dir);
    const std::vector<platform::ProcessEntry> listed = ids.empty() ? std::vector<platform::ProcessEntry>{} : table.list();
    AppLockState& st = app_lock_state();
    auto seen = st.seen.lock();
    auto frozen = st.suspended.lock();
    for (const auto& id : ids) {
        // A process that runs was woken by someone else, or is not the one we
        // froze: the guard looks at it like at any other. The list is no
        // reason to freeze anything.
        const auto facts = table.facts(id.pid);
        // Taken only if still stopped with the start time written, so a reused pid never matches.
        if (!facts || facts->start != id.start || !facts->stopped) continue;
        if (is_self_or_ancestor(table, id.pid)) continue;
        if (std::any_of(frozen->begin(), frozen->end(), [&](const FrozenApp& f) { return f.id == id; })) continue;
        const auto entry =
            std::find_if(listed.begin(), listed.end(), [&](const platform::ProcessEntry& e) { return e.pid == id.pid; });
        // Named after its image file, or after its pid when the process is not listed or has no
        // name.
        std::string name = entry != listed.end() ? entry->image.filename().string() : std::string{};
        if (name.empty()) name = std::to_string(id.pid);
        frozen->push_back({id, std::move(name)});
        // Seen already, so that letting it go at the unlock does not catch it again.
        if (entry != listed.end()) {
            const SeenProcess key{entry->pid, entry->image};
            if (std::find(seen->begin(), seen->end(), key) == seen->end()) seen->push_back(key);
        }
    }
    (void)save_frozen(dir, *frozen);
}

std::vector<platform::ProcessId> read_frozen_apps(std::string_view text) {
    // Text larger than the file can ever be is refused before parsing.
    if (text.size() > kMaxFrozenFileBytes) return {};
    auto ids = record::from_text<std::vector<platform::ProcessId>>(text);
    if (!ids) return {};
    std::vector<platform::ProcessId> out = std::move(ids).value();
    // A list past the cap keeps only its first kMaxFrozenRecords entries.
    if (out.size() > kMaxFrozenRecords) out.resize(kMaxFrozenRecords);
    return out;
}

std::vector<platform::ProcessId> load_frozen_apps(const fs::path& data_dir) {
    // A file that cannot be read gives an empty list.
    auto text = read_whole_file(data_dir / kFrozenAppsFile, kMaxFrozenFileBytes);
    if (!text) return {};
    return read_frozen_apps(*text);
}

std::string serialize_frozen_apps(const std::vector<platform::ProcessId>& ids) { return record::to_compact(ids); }

}  // namespace qm::applock
