// qm-bench vault [rewrites]: cost of one region rewrite of the vault
// file (save_journal of a one-entry journal: read the whole file, seal the
// region, replace the file atomically) against a plain atomic rewrite of a
// file of the same size (write, fsync, rename, fsync of the folder), both in
// the same folder, interleaved; the ratio is of the medians.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench.hpp"
#include "crypto/seal.hpp"
#include "platform/random.hpp"
#include "store/journal.hpp"
#include "store/vault_file.hpp"

namespace qm::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool plain_rewrite(const fs::path& dir, const std::vector<std::uint8_t>& bytes) {
    const fs::path target = dir / "plain.bin";
    const fs::path tmp = dir / "plain.tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!synced || ::rename(tmp.c_str(), target.c_str()) != 0) return false;
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return false;
    ::fsync(dfd);
    ::close(dfd);
    return true;
}

int run(const std::vector<std::string>& args) {
    const int total = args.size() > 0 ? std::max(1, std::atoi(args[0].c_str())) : 50;

    std::string tmpl = (fs::temp_directory_path() / "qm-bench-vault-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) {
        std::fprintf(stderr, "vault: cannot make a temporary folder\n");
        return 1;
    }
    const fs::path dir = tmpl;
    struct Cleanup {
        fs::path p;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(p, ec);
        }
    } cleanup{dir};

    store::Store st(dir, dir / "blobs", crypto::kTestKdf);
    if (!store::init_store(st)) {
        std::fprintf(stderr, "vault: cannot create the vault file\n");
        return 1;
    }
    const Key32 master = crypto::random_key();
    const store::Entry entry{1'700'000'000, "lock", "Verrouillé (manuel)", "manuel"};
    std::vector<std::uint8_t> plain(store::kVaultFileSize);
    platform::random_bytes(plain);

    // One of each first, so that both files exist and the page cache is warm.
    if (!store::save_journal(st, 0, master, std::span(&entry, 1)) || !plain_rewrite(dir, plain)) {
        std::fprintf(stderr, "vault: first rewrite failed\n");
        return 1;
    }
    // Pairs of one rewrite each, the order alternating, so that the disk's
    // passing moods hit both sides alike; medians keep a stray stall out.
    std::vector<double> ours, ref;
    for (int i = 0; i < total; ++i) {
        for (int side = 0; side < 2; ++side) {
            const bool mine = (side == 0) == (i % 2 == 0);
            const auto t0 = Clock::now();
            const bool ok = mine ? store::save_journal(st, i & 1, master, std::span(&entry, 1)).ok()
                                 : plain_rewrite(dir, plain);
            if (!ok) {
                std::fprintf(stderr, "vault: %s rewrite failed\n", mine ? "region" : "plain");
                return 1;
            }
            (mine ? ours : ref).push_back(seconds_since(t0));
        }
    }
    const auto mean = [](const std::vector<double>& v) {
        double s = 0;
        for (double x : v) s += x;
        return s / static_cast<double>(v.size());
    };
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const std::size_t m = v.size() / 2;
        return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
    };
    std::printf("region rewrite (save_journal): median %.2f ms, mean %.2f ms over %d\n", median(ours) * 1e3,
                mean(ours) * 1e3, total);
    std::printf("plain rewrite of %zu bytes: median %.2f ms, mean %.2f ms over %d\n", store::kVaultFileSize,
                median(ref) * 1e3, mean(ref) * 1e3, total);
    std::printf("rewrite_ratio=%.3f\n", median(ours) / median(ref));
    return 0;
}

}  // namespace

QM_BENCH("vault", "region rewrite of the vault file against a plain atomic rewrite [rewrites]", run);

}  // namespace qm::bench
