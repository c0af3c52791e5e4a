// qm-bench unlock [RUNS]: a password unlock and a PIN unlock through the
// dispatcher with the store's real key-derivation cost, each against one bare
// derivation of its own secret with the same cost, measured in the same run.
// Each unlock derives a key for each half of the vault file; both run at
// once, so the ratios stay near 1.
//
// The password unlock is also timed with the intruder photo queue at its
// bound (40 pictures of the largest size the camera hands over, all for the
// vault being opened, so every one is imported) and with the queue replaced
// by 447 MB of junk lines, which the import drops.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <future>
#include <stdexcept>

#include "bench.hpp"
#include "commands/core.hpp"
#include "core_call.hpp"
#include "crypto/encoding.hpp"
#include "crypto/journal_box.hpp"
#include "crypto/kdf.hpp"
#include "crypto/seal.hpp"
#include "intruder/photo.hpp"
#include "intruder/queue.hpp"
#include "platform/random.hpp"
#include "platform/user_key_store.hpp"
#include "vault/config.hpp"
#include "vault/journal_key.hpp"

namespace qm::bench {
namespace {

double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// The user's protection key held in memory: the keyring's key is read once
// per process and then served from memory too, so the PIN's cost is the same.
class MemoryKeyStore final : public platform::UserKeyStore {
public:
    Result<Key32, std::string> user_key(bool) override { return key_; }

private:
    Key32 key_ = crypto::random_key();
};

struct Timings {
    std::vector<double> unlock_s, derive_s, pair_s;
};

// Locks, times `request`, then times one bare derivation of `secret` and two
// at once (the least an unlock does). The pair tells a busy machine, which
// slows two threads more than one, from a cost of the unlock's own.
bool measure(commands::Core& core, int runs, const std::string& cmd, const nlohmann::json& args,
             const std::string& secret, Timings& t) {
    std::array<std::uint8_t, 16> salt{};
    platform::random_bytes(salt);
    for (int i = 0; i < runs; ++i) {
        (void)call(core, "lock", nlohmann::json::object());
        auto t0 = std::chrono::steady_clock::now();
        auto r = call(core, cmd, args);
        t.unlock_s.push_back(seconds_since(t0));
        if (!r || !r.value()["unlocked"].get<bool>()) {
            std::fprintf(stderr, "%s failed: %s\n", cmd.c_str(), r ? r.value().dump().c_str() : r.error().c_str());
            return false;
        }
        const auto derive = [&] {
            return crypto::derive_key(
                std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size()),
                salt, vault::kStoreKdf);
        };
        t0 = std::chrono::steady_clock::now();
        auto k = derive();
        t.derive_s.push_back(seconds_since(t0));
        if (!k) return false;
        t0 = std::chrono::steady_clock::now();
        auto other = std::async(std::launch::async, derive);
        const bool both = derive().ok() && other.get().ok();
        t.pair_s.push_back(seconds_since(t0));
        if (!both) return false;
    }
    return true;
}

// The ratio compares the median run of each, which a single lucky or
// unlucky run does not move; the ratio of the fastest runs, which earlier
// versions printed, follows on a line marked "old".
void report(const char* what, const char* key, const Timings& t, int runs) {
    const double u = median(t.unlock_s), d = median(t.derive_s);
    std::printf("%s (dispatcher, both halves): fastest %.3f s, median %.3f s of %d\n", what, fastest(t.unlock_s), u,
                runs);
    std::printf("derive_key (65536 KiB, t=3, p=1): fastest %.3f s, median %.3f s of %d\n", fastest(t.derive_s), d,
                runs);
    std::printf("two derive_key at once: median %.3f s; %s over them %.3f\n", median(t.pair_s), what,
                u / median(t.pair_s));
    std::printf("%s=%.3f\n", key, u / d);
    std::printf("old_%s=%.3f (old measure: fastest runs)\n", key, fastest(t.unlock_s) / fastest(t.derive_s));
}

namespace fs = std::filesystem;

// The queue at its bound, sealed to the published journal keys.
bool write_full_queue(const fs::path& data_dir, const fs::path& out) {
    const auto recipients = vault::journal_recipients(vault::load_journal_pubs(data_dir));
    if (recipients.empty()) return false;
    std::vector<std::uint8_t> picture(platform::kMaxPictureBytes);
    std::vector<std::string> lines;
    while (lines.size() < intruder::kMaxPendingPhotos) {
        platform::random_bytes(picture);
        auto box = crypto::seal_journal_box(recipients[0], picture, intruder::kLabelIntruderPhoto);
        if (!box) return false;
        lines.push_back(fmt::format(R"({{"blob":"{}","ts":{}}})", crypto::base64_encode(*box), 1'750'000'000 + lines.size()));
    }
    std::FILE* f = std::fopen(out.c_str(), "wb");
    if (!f) return false;
    const std::string text = intruder::queue_text(lines);
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

// 447 MB of lines that read as nothing.
bool write_junk_queue(const fs::path& out) {
    std::FILE* f = std::fopen(out.c_str(), "wb");
    if (!f) return false;
    std::string line(11'000'000, 'x');
    line.back() = '\n';
    bool ok = true;
    for (std::size_t written = 0; ok && written < 447'000'000; written += line.size())
        ok = std::fwrite(line.data(), 1, line.size(), f) == line.size();
    return std::fclose(f) == 0 && ok;
}

// Password unlocks, each with `queue` linked in place of the photo queue
// (the import replaces the file and leaves the prepared one as it is).
bool measure_with_queue(commands::Core& core, int runs, const std::string& password, const store::Paths& paths,
                        const fs::path& queue, std::vector<double>& unlock_s, std::size_t& imported) {
    const fs::path target = paths.data / intruder::kPendingPhotosFile;
    for (int i = 0; i < runs; ++i) {
        (void)call(core, "lock", nlohmann::json::object());
        std::error_code ec;
        fs::remove(target, ec);
        fs::create_hard_link(queue, target, ec);
        if (ec) return false;
        const auto t0 = std::chrono::steady_clock::now();
        auto r = call(core, "unlock", {{"password", password}});
        unlock_s.push_back(seconds_since(t0));
        if (!r || !r.value()["unlocked"].get<bool>()) return false;
        imported = 0;
        for (const auto& e : fs::directory_iterator(paths.blobs(), ec))
            if (e.path().extension() == ".jpg") ++imported, fs::remove(e.path(), ec);
    }
    return true;
}

int bench_unlock(const std::vector<std::string>& args) {
    const int runs = args.empty() ? 7 : std::max(1, std::stoi(args[0]));
    const std::string password = "Bench-Unlock-2026!";
    const std::string pin = "739164";
    auto root = std::filesystem::temp_directory_path() / fmt::format("qm-bench-unlock-{}", ::getpid());
    std::filesystem::create_directories(root / "run");
    store::Paths paths{root / "data", root / "local", root / "run" / "Quillmere"};
    platform::install_user_key_store(std::make_shared<MemoryKeyStore>());

    auto started = commands::start_core_with(commands::CoreOptions{{"qm-bench"}, false, nullptr, nullptr}, paths,
                                        platform::system_clock());
    if (!started) {
        std::fprintf(stderr, "start: %s\n", started.error().c_str());
        return 1;
    }
    auto& core = *started.value();
    auto key = call(core, "setup_begin", {{"password", password}});
    if (!key || !call(core, "setup_confirm", {{"recovery", key.value()}})) {
        std::fprintf(stderr, "set-up failed\n");
        return 1;
    }

    // The password first, without a PIN: with one, each password unlock also
    // renews the PIN's window, which is not the unlock being measured.
    Timings by_password, by_pin;
    bool ok = measure(core, runs, "unlock", {{"password", password}}, password, by_password);
    std::vector<double> full_s, junk_s;
    std::size_t full_imported = 0, junk_imported = 0;
    std::uintmax_t full_bytes = 0;
    if (ok) {
        const fs::path full = root / "full-queue", junk = root / "junk-queue";
        ok = write_full_queue(paths.data, full) && write_junk_queue(junk);
        std::error_code ec;
        full_bytes = fs::file_size(full, ec);
        ok = ok && measure_with_queue(core, runs, password, paths, full, full_s, full_imported) &&
             measure_with_queue(core, runs, password, paths, junk, junk_s, junk_imported);
        if (!ok) std::fprintf(stderr, "unlock with a photo queue failed\n");
    }
    if (ok) {
        auto set = call(core, "pin_set", {{"pin", pin}});
        if (!set) std::fprintf(stderr, "pin_set failed: %s\n", set.error().c_str());
        ok = set && measure(core, runs, "unlock_pin", {{"pin", pin}}, pin, by_pin);
    }
    core.shutdown();
    std::filesystem::remove_all(root);
    if (!ok) return 1;
    report("unlock", "unlock_ratio", by_password, runs);
    std::printf("unlock with the photo queue at its bound (%zu pictures of %zu bytes, %.1f MB, %zu imported): "
                "fastest %.3f s, median %.3f s of %d\n",
                intruder::kMaxPendingPhotos, platform::kMaxPictureBytes, static_cast<double>(full_bytes) / 1e6,
                full_imported, fastest(full_s), median(full_s), runs);
    std::printf("unlock with 447 MB of junk in the photo queue (%zu imported): fastest %.3f s, median %.3f s of %d\n",
                junk_imported, fastest(junk_s), median(junk_s), runs);
    std::printf("photo_queue_unlock_ratio=%.3f\n", median(full_s) / median(by_password.unlock_s));
    report("unlock_pin", "pin_unlock_ratio", by_pin, runs);
    return 0;
}

QM_BENCH("unlock", "password and PIN unlock through the dispatcher vs one derive_key each (real cost)", bench_unlock);

}  // namespace
}  // namespace qm::bench
