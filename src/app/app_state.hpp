#pragma once
// The one shared state of the running program, and the session data behind
// its main lock.
//
// Lock order (a holder takes only locks further down): op_lock, session (the
// main lock), store_lock, store.journal_lock, store.file_lock. The main lock
// may be held while features_cache is taken, never the reverse; it is
// released before last_activity or applock_cache is taken. No lock here is
// re-entrant.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "common/secret.hpp"
#include "crypto/kdf_params.hpp"
#include "platform/clock.hpp"
#include "store/index.hpp"
#include "store/store.hpp"
#include "vault/config.hpp"
#include "vault/features.hpp"
#include "vault/settings.hpp"
#include "vault/throttle.hpp"

namespace qm::app {

// A value reachable only through a held lock.
template <class T>
class Guarded {
public:
    class Access {
    public:
        Access(std::unique_lock<std::mutex> lock, T& value) : lock_(std::move(lock)), value_(&value) {}
        T* operator->() const noexcept { return value_; }
        T& operator*() const noexcept { return *value_; }

    private:
        std::unique_lock<std::mutex> lock_;
        T* value_;
    };

    template <class... A>
    explicit Guarded(A&&... args) : value_(std::forward<A>(args)...) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    Access lock() { return Access(std::unique_lock(mutex_), value_); }
    std::optional<Access> try_lock() {
        std::unique_lock l(mutex_, std::try_to_lock);
        if (!l.owns_lock()) return std::nullopt;
        return Access(std::move(l), value_);
    }

private:
    std::mutex mutex_;
    T value_;
};

// Between setup_begin and setup_confirm. Secrets zero themselves.
struct PendingSetup {
    vault::VaultConfig config;
    SecretString recovery_key;  // the text shown to the user
    Key32 master_key;
    bool second = false;
    // The session epoch it was begun under: it belongs to that session only.
    std::uint64_t epoch = 0;
};

enum class StepKind : std::uint8_t { Knowledge = 0, Presence = 1, Totp = 2 };

// The step a multi-step unlock waits for, and the key it continues with.
struct PendingStep {
    StepKind kind = StepKind::Knowledge;
    Key32 key;
    std::string label;  // method of the knowledge step, for the journal

    // Back to "knowledge next", key zeroed.
    void clear() noexcept {
        key.wipe();
        label.clear();
        kind = StepKind::Knowledge;
    }
};

// Hashes path texts with a per-process random key, so that file names seen
// in watched folders cannot be chosen to collide.
struct SeededHash {
    std::size_t operator()(const std::string& s) const noexcept;
};

struct WatchPending {
    std::filesystem::file_time_type last_write;
    std::chrono::steady_clock::time_point first_seen;
};

struct ApplockCache {
    std::unordered_map<std::string, WatchPending, SeededHash> watch_pending;
    std::unordered_map<std::string, std::chrono::steady_clock::time_point, SeededHash> watch_recent;
};

// Everything behind the main lock. The session is unlocked exactly while
// session_key holds a key.
struct Session {
    std::optional<int> store_half;            // open half of "vault.qmv"
    std::optional<vault::VaultConfig> config;  // open vault; a "vault.json" record stays while locked
    std::optional<PendingSetup> pending_setup;
    std::vector<std::string> pending_paths;  // arrival order, duplicates kept
    std::optional<SecretString> pending_password;
    std::optional<SecretString> pending_new_password;
    std::optional<SecretString> pending_totp_secret;  // Base32
    std::optional<SecretString> pending_recovery;     // held for display and the recovery document
    std::optional<vault::AppSettings> settings_cache;  // settings copy kept while locked
    PendingStep pending_step;
    std::optional<Key32> session_key;  // master key of the open vault
    bool legacy = false;               // config came from "vault.json"
    // A "vault.json" refused at start (no config then): the text every unlock
    // answers, and no set-up goes over it.
    std::optional<std::string> legacy_refusal;
    bool recovery_unlock = false;
    bool migration_notice = false;
    // Raised by every lock and every unlock: a command that waited on a
    // worker checks it before it installs anything into the session.
    std::uint64_t epoch = 0;
};

struct AppState {
    AppState(std::filesystem::path data_dir_, std::filesystem::path blobs_dir, crypto::KdfParams kdf,
             const platform::Clock& clock_ = platform::system_clock());
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    const std::filesystem::path data_dir;
    store::Store store;  // also holds the journal lock and the file lock
    vault::ThrottleKeeper throttle;  // "throttle.json" and the copy that stands in for it
    Guarded<Session> session;
    Guarded<std::chrono::steady_clock::time_point> last_activity;
    Guarded<ApplockCache> applock_cache;
    Guarded<std::optional<vault::FeatureSettings>> features_cache;
    std::mutex store_lock;  // every read, and every read-change-save, of the index
    // The index as the last item operation loaded or saved it, for the next
    // one while the vault file is unchanged; only while its session is open.
    store::LoadedIndex index_cache;  // under store_lock
    std::mutex op_lock;     // one protection, import or second-vault deletion at a time
    // Raised by every lock as it begins, and by every panic before its lock:
    // work in flight and an unlock deriving its keys compare them without
    // the main lock (app/interrupt).
    std::atomic<std::uint64_t> locks{0};
    std::atomic<std::uint64_t> panics{0};
    const platform::Clock& clock;
};

// A copy of the session key and the open half, for work done outside the
// main lock. The caller's copy zeroes itself.
struct UnlockedVault {
    Key32 key;
    int half = 0;
    std::uint64_t epoch = 0;  // of the session the copy was taken in
};

inline constexpr std::string_view kVaultLockedFirstText = "Coffre verrouillé : déverrouillez Quillmere d'abord.";

// The cached index, taken out for one operation (empty when another has it).
store::LoadedIndex take_index_cache(AppState& app);
// Puts it back while the session of `epoch` is still open; dropped otherwise.
void keep_index_cache(AppState& app, store::LoadedIndex&& index, std::uint64_t epoch);

// Takes the main lock briefly; fails while no vault of the vault file is open.
Result<UnlockedVault, std::string> require_unlocked(AppState& app);

// As require_unlocked, and only while the session is still the one of
// `epoch`: long work that takes a fresh copy before each piece stops at the
// first lock, even one followed at once by another unlock.
Result<UnlockedVault, std::string> require_unlocked_in(AppState& app, std::uint64_t epoch);

}  // namespace qm::app
