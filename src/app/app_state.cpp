/*
 * Provides the seeded path-text hash and builds the shared state. It also moves the index cache
 * and the session key in and out under the locks in the header's order.
 */
#include "app/app_state.hpp"

#include <sodium.h>

#include <array>
#include <mutex>
#include <utility>

#include "platform/random.hpp"

namespace qm::app {
namespace {

const std::array<unsigned char, crypto_shorthash_KEYBYTES>& hash_key() {
    // The key is drawn once per process, on first use; a function-local static makes that first
    // draw thread-safe.
    static const auto key = [] {
        std::array<unsigned char, crypto_shorthash_KEYBYTES> k{};
        platform::random_bytes(k.data(), k.size());
        return k;
    }();
    return key;
}

}  // namespace

std::size_t SeededHash::operator()(const std::string& s) const noexcept {
    std::array<unsigned char, crypto_shorthash_BYTES> out{};
    crypto_shorthash(out.data(), reinterpret_cast<const unsigned char*>(s.data()), s.size(), hash_key().data());
    std::size_t h = 0;
    // Packs the first bytes of the short hash into the result, first byte most significant, one
    // byte per byte of size_t.
    for (std::size_t i = 0; i < sizeof h; ++i) h = (h << 8) | out[i];
    return h;
}

// The member data_dir is declared before store and throttle, so it is already set when they are
// built from it.
AppState::AppState(std::filesystem::path data_dir_, std::filesystem::path blobs_dir, crypto::KdfParams kdf,
                   const platform::Clock& clock_)
    : data_dir(std::move(data_dir_)),
      store(data_dir, std::move(blobs_dir), kdf),
      throttle(data_dir),
      last_activity(clock_.now_mono()),
      clock(clock_) {}

store::LoadedIndex take_index_cache(AppState& app) {
    std::lock_guard index_lock(app.store_lock);
    // std::exchange leaves the cache empty, so an operation taking it meanwhile gets an empty
    // index.
    return std::exchange(app.index_cache, {});
}

void keep_index_cache(AppState& app, store::LoadedIndex&& index, std::uint64_t epoch) {
    // Under the main lock, as a lock empties the cache: decrypted entries
    // never outlive their session.
    auto s = app.session.lock();
    // A lock or a new unlock since the caller's copy cleared the key or changed the epoch, and the
    // index is then dropped.
    if (!s->session_key || s->epoch != epoch) return;
    std::lock_guard index_lock(app.store_lock);
    app.index_cache = std::move(index);
}

Result<UnlockedVault, std::string> require_unlocked(AppState& app) {
    auto s = app.session.lock();
    if (!s->session_key || !s->config || !s->store_half) return Err(std::string(kVaultLockedFirstText));
    return UnlockedVault{*s->session_key, *s->store_half, s->epoch};
}

Result<UnlockedVault, std::string> require_unlocked_in(AppState& app, std::uint64_t epoch) {
    auto open = require_unlocked(app);
    if (open && open.value().epoch != epoch) return Err(std::string(kVaultLockedFirstText));
    return open;
}

}  // namespace qm::app
