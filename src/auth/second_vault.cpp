#include "auth/second_vault.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <vector>

#include "auth/recheck.hpp"
#include "auth/status.hpp"
#include "app/app.hpp"
#include "app/app_state.hpp"
#include "crypto/protected_file.hpp"
#include "ops/wipe.hpp"
#include "platform/random.hpp"
#include "store/index.hpp"
#include "store/vault_file.hpp"

namespace qm::auth {
namespace fs = std::filesystem;

namespace {

Status drop_note(app::AppState& st, app::Session& s) {
    if (!s.config) return Err<std::string>{"Aucun coffre."};
    // Re-sealing an unchanged record would only rewrite the half.
    if (!s.config->second_vault_note) return {};
    vault::VaultConfig changed = *s.config;
    changed.second_vault_note.reset();
    return save_and_install(st, s, std::move(changed));
}

bool ends_with_jpg(const std::string& name) {
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return tail == ".jpg";
}

// The head of a protected file as far as its wrapped file key.
constexpr std::size_t kKeyHeadBytes = crypto::kHeaderPrefixBytes + 2 + crypto::kMaxWrappedKeyBytes;

// The version of the file at `path` to wipe as the other vault's, or nothing
// when it must stay. An encrypted file whose key opens with the open vault's
// key is that vault's own, whether its index names it or not: an older vault
// file put back while the vault was closed names none of the items
// protected since, and their encrypted files are the only copies. A file
// that cannot be opened or read is left. Only its head is read.
std::optional<ops::FileStamp> other_vaults_version(const fs::path& path, const Key32& key) {
    int fd;
    do fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::nullopt;
    crypto::FileSource file(fd, kKeyHeadBytes);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return std::nullopt;
    auto own = crypto::file_key_opens(file, key);
    if (!own || *own) return std::nullopt;
    return ops::FileStamp::of(st);
}

// Wipes the regular files of the blobs folder that `kept` does not name and
// that do not open with `key`. Links, folders, files with other names
// elsewhere (hard links) and the intruder photos are left alone: only what
// is certainly the other vault's content is destroyed.
std::uint64_t wipe_other_vaults_blobs(const fs::path& blobs, const std::unordered_set<std::string>& kept,
                                      const Key32& key) {
    struct stat dir_st;
    if (::lstat(blobs.c_str(), &dir_st) != 0 || !S_ISDIR(dir_st.st_mode)) return 0;
    std::error_code ec;
    fs::directory_iterator it(blobs, ec);
    if (ec) return 0;
    std::uint64_t count = 0;
    for (const fs::directory_entry& entry : it) {
        const std::string name = entry.path().filename().string();
        if (kept.contains(name) || ends_with_jpg(name)) continue;
        // A device or a FIFO is never opened.
        struct stat st;
        if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const auto version = other_vaults_version(entry.path(), key);
        if (!version) continue;
        // Only the version that was looked at: a file put at the name since
        // is left.
        auto wiped = ops::wipe_file_if_unchanged(entry.path(), *version);
        if (wiped && *wiped == ops::FileWipe::Wiped) ++count;
    }
    return count;
}

}  // namespace

Result<std::optional<std::int64_t>, std::string> second_vault_note(app::App& app) {
    app::AppState& st = app.state();
    auto open = app::require_unlocked(st);
    if (!open) return Err{std::move(open).error()};
    auto s = st.session.lock();
    if (!s->config) return std::optional<std::int64_t>{};
    return s->config->second_vault_note;
}

Status second_vault_forget(app::App& app) {
    app::AppState& st = app.state();
    if (auto open = app::require_unlocked(st); !open) return Err{std::move(open).error()};
    auto guard = st.session.lock();
    return drop_note(st, *guard);
}

Result<std::uint64_t, std::string> second_vault_delete(app::App& app, SecretString password) {
    auto checked = verify_master_password(app, std::move(password), kPurposeSecondVaultDelete);
    if (!checked) return Err{std::move(checked).error()};
    app::AppState& st = app.state();

    std::unique_lock op(st.op_lock);
    // The check speaks only for the vault that was open when it began.
    if (!still_open(*st.session.lock(), *checked)) return Err(std::string(app::kVaultLockedFirstText));
    std::uint64_t wiped = 0;
    {
        std::unique_lock store_lock(st.store_lock);
        // From the vault file as this program keeps it: a file another
        // program put back lacks the items recorded since. Those put back
        // while no vault was open are the user's choice; their unnamed
        // blobs still open with this key and stay.
        auto index = store::load_index(st.store, checked->half, checked->key, st.clock);
        if (!index) return Err(index.error().text());
        std::unordered_set<std::string> kept;
        for (const store::IndexItem& item : *index)
            if (!item.blob.empty()) kept.insert(item.blob + ".bin");

        std::vector<std::uint8_t> filler(store::kHalfSize);
        platform::random_bytes(filler);
        const store::JournalKey journal{checked->half, checked->key, st.clock};
        if (auto r = store::write_half_range(st.store, 1 - checked->half, 0, filler, &journal); !r)
            return Err(r.error().text());
        wiped = wipe_other_vaults_blobs(st.store.blobs_dir, kept, checked->key);
    }

    // The destruction is done whatever follows; an answer must not hide it.
    auto guard = st.session.lock();
    Status noted = still_open(*guard, *checked) ? drop_note(st, *guard) : Err(std::string(app::kVaultLockedFirstText));
    if (!noted)
        return Err{fmt::format("Second coffre supprimé ({} fichier(s) effacé(s)), mais sa mention n'a pas été retirée : {}",
                               wiped, noted.error())};
    return wiped;
}

}  // namespace qm::auth
