// qm-bench items [ITEMS] [RUNS]: what the vault's own bookkeeping costs as
// the vault fills. Two vaults in one run, a small one of 10 items and a
// large one of ITEMS (default 3,000), both filled through the real protect
// road (one batch of 4 KiB files each: every item has its blob, its index
// entry and its journal entry, as a vault filled file by file over a week).
// Then, alternating between the two so that both see the same machine:
//   - one more 4 KiB file protected with protect_path (the median of RUNS,
//     default 5): items_growth_ratio = large over small, target <= 1.3;
//   - list_items of the large vault (median of RUNS) just after another
//     writer changed the vault file, so that it reads, decrypts and parses
//     the index, over the bare decryption and parse of the same index
//     region from bytes already in memory: list_ratio, target <= 1.5. (A
//     list right after an item operation or another list uses the index
//     that operation loaded: printed, not a ratio.)
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "app/runtime.hpp"
#include "bench.hpp"
#include "crypto/encoding.hpp"
#include "items/list.hpp"
#include "items/protect.hpp"
#include "platform/random.hpp"
#include "store/kept_file.hpp"
#include "store/index.hpp"
#include "store/journal.hpp"
#include "store/vault_file.hpp"
#include "vault/config.hpp"

namespace qm::bench {
namespace {
namespace fs = std::filesystem;

constexpr std::size_t kFileBytes = 4096;

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "items bench: %s\n", why.c_str());
    std::exit(1);
}

void write_random_file(const fs::path& p) {
    std::string data(kFileBytes, '\0');
    platform::random_bytes(data.data(), data.size());
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) fail("write " + p.string());
    ::close(fd);
}

// A vault open in half 0 of its own data folder, as after an unlock.
struct Vault {
    Vault(const fs::path& work, const Key32& k)
        : home(work / "home"),
          state(work / "data", work / "local" / "blobs", crypto::kTestKdf),
          app(state, runtime, nullptr, app::complete_seams(nullptr), platform::system_clock()),
          key(k) {
        fs::create_directories(home);
        if (!store::init_store(state.store) || !store::save_index(state.store, 0, key, {})) fail("cannot create a store");
        // What an unlock does: the vault file is kept as the open vault's.
        store::open_kept_vault_file(state.store, 0);
        auto s = state.session.lock();
        s->session_key = key;
        s->store_half = 0;
        s->config.emplace();  // the default settings: the items road reads none of them
    }
    ~Vault() { runtime.shutdown(); }

    // The paths protected as one request is, on the calling thread.
    void protect(const std::vector<std::string>& paths) {
        auto open = app::require_unlocked(state);
        if (!open) fail(open.error());
        for (auto& r : items::protect_paths(app, paths, std::move(open).value()))
            if (!r) fail("protect: " + r.error());
    }

    // `n` files of 4 KiB protected as one request.
    void fill(std::size_t n) {
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < n; ++i) {
            const fs::path p = home / ("fichier-" + std::to_string(i) + ".txt");
            write_random_file(p);
            paths.push_back(p.string());
        }
        protect(paths);
    }

    // Seconds of a request protecting one more 4 KiB file.
    double one_more() {
        const fs::path p = home / ("encore-" + crypto::random_hex(6) + ".txt");
        write_random_file(p);
        const auto t0 = std::chrono::steady_clock::now();
        protect({p.string()});
        return seconds_since(t0);
    }

    // A journal entry written meanwhile, as a settings change writes one:
    // the next operation finds the file changed and loads the index again.
    void touch() {
        const store::Entry e{state.clock.now_unix(), "settings", "Réglages enregistrés", ""};
        if (!store::journal_append(state.store, 0, key, std::span(&e, 1), state.clock)) fail("journal");
    }

    double list() {
        const auto t0 = std::chrono::steady_clock::now();
        auto r = items::list_items(state);
        const double s = seconds_since(t0);
        if (!r) fail("list: " + r.error());
        return s;
    }

    std::size_t items() {
        auto r = store::load_index(state.store.dir, 0, key);
        if (!r) fail("index: " + r.error().text());
        return r->size();
    }

    fs::path home;
    app::Runtime runtime{1};
    app::AppState state;
    app::App app;
    Key32 key;
};

// The index region decrypted and parsed from a copy of the file in memory.
double bare_decrypt_parse(const store::VaultFileCopy& file, const Key32& key, std::size_t expected) {
    const auto t0 = std::chrono::steady_clock::now();
    auto payload = store::open_master_region(file.bytes(), 0, store::kIndexRegion, key);
    if (!payload) fail("bare open: " + payload.error().text());
    auto items = store::parse_master_region<std::vector<store::IndexItem>>(*payload);
    const double s = seconds_since(t0);
    if (!items || items->size() != expected) fail("bare parse");
    return s;
}

int bench_items(const std::vector<std::string>& args) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::size_t large_n = args.empty() ? 3000 : std::stoul(args[0]);
    const int runs = args.size() > 1 ? std::stoi(args[1]) : 5;
    const fs::path work = fs::temp_directory_path() / ("qm-bench-items-" + crypto::random_hex(6));
    Key32 key;
    platform::random_bytes(key.data(), key.size());
    {
        Vault small(work / "small", key);
        Vault large(work / "large", key);
        auto t0 = std::chrono::steady_clock::now();
        small.fill(10);
        large.fill(large_n);
        std::printf("filled: %zu and %zu items through one protect request each in %.1f s\n", small.items(),
                    large.items(), seconds_since(t0));

        std::vector<double> small_s, large_s, list_s, warm_s, bare_s;
        for (int i = 0; i < runs; ++i) {
            small_s.push_back(small.one_more());
            large_s.push_back(large.one_more());
            large.touch();
            list_s.push_back(large.list());
            warm_s.push_back(large.list());
            auto file = store::VaultFileCopy::read(large.state.store.dir);
            if (!file) fail("read: " + file.error().text());
            bare_s.push_back(bare_decrypt_parse(*file, key, large.items()));
        }
        const double small_m = median(small_s), large_m = median(large_s);
        const double list_m = median(list_s), warm_m = median(warm_s), bare_m = median(bare_s);
        std::printf("one more 4 KiB protection (median of %d): %zu items %.1f ms, %zu items %.1f ms\n", runs,
                    small.items(), small_m * 1e3, large.items(), large_m * 1e3);
        std::printf("list_items of %zu items %.1f ms after another write of the vault file, %.1f ms right after "
                    "another list; bare decrypt and parse of its index %.1f ms\n",
                    large.items(), list_m * 1e3, warm_m * 1e3, bare_m * 1e3);
        std::printf("items_growth_ratio=%.3f\n", large_m / small_m);
        std::printf("list_ratio=%.3f\n", list_m / bare_m);
    }
    fs::remove_all(work);
    return 0;
}

QM_BENCH("items", "one more protect in a vault of 3,000 items against one of 10; list_items [ITEMS=3000] [RUNS=5]",
         bench_items);

}  // namespace
}  // namespace qm::bench
