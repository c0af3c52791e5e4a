// qm-bench unlock [RUNS]: a password unlock through the dispatcher with the
// store's real key-derivation cost, against one bare derivation with the same
// cost measured in the same run. The unlock derives a key for each half of
// the vault file; both run at once, so the ratio stays near 1.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <future>
#include <stdexcept>

#include "bench.hpp"
#include "commands/core.hpp"
#include "crypto/kdf.hpp"
#include "platform/random.hpp"

namespace qm::bench {
namespace {

lib::CommandResult call(lib::Core& core, const std::string& cmd, const nlohmann::json& args) {
    std::promise<lib::CommandResult> p;
    auto f = p.get_future();
    core.invoke(cmd, args, [&p](lib::CommandResult r) { p.set_value(std::move(r)); });
    return f.get();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

int bench_unlock(const std::vector<std::string>& args) {
    const int runs = args.empty() ? 7 : std::max(1, std::stoi(args[0]));
    const std::string password = "Bench-Unlock-2026!";
    auto root = std::filesystem::temp_directory_path() / fmt::format("qm-bench-unlock-{}", ::getpid());
    std::filesystem::create_directories(root / "run");
    store::Paths paths{root / "data", root / "local", root / "run" / "Quillmere"};

    auto started = lib::start_core_with(lib::CoreOptions{{"qm-bench"}, false, nullptr, nullptr}, paths,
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

    std::vector<double> unlock_s, derive_s;
    std::array<std::uint8_t, 16> salt{};
    platform::random_bytes(salt);
    for (int i = 0; i < runs; ++i) {
        (void)call(core, "lock", nlohmann::json::object());
        auto t0 = std::chrono::steady_clock::now();
        auto r = call(core, "unlock", {{"password", password}});
        unlock_s.push_back(seconds_since(t0));
        if (!r || !r.value()["unlocked"].get<bool>()) {
            std::fprintf(stderr, "unlock failed: %s\n", r ? r.value().dump().c_str() : r.error().c_str());
            return 1;
        }
        t0 = std::chrono::steady_clock::now();
        auto k = crypto::derive_key(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(password.data()), password.size()),
            salt, kStoreKdf);
        derive_s.push_back(seconds_since(t0));
        if (!k) return 1;
    }
    core.shutdown();
    std::filesystem::remove_all(root);

    // The ratio compares the fastest run of each: on a shared machine the
    // slower runs measure the other processes, not this code.
    const double u = fastest(unlock_s), d = fastest(derive_s);
    std::printf("unlock (dispatcher, both halves): fastest %.3f s, median %.3f s of %d\n", u, median(unlock_s), runs);
    std::printf("derive_key (65536 KiB, t=3, p=1): fastest %.3f s, median %.3f s of %d\n", d, median(derive_s), runs);
    std::printf("unlock_ratio=%.3f\n", u / d);
    return 0;
}

QM_BENCH("unlock", "password unlock through the dispatcher vs one derive_key (real cost)", bench_unlock);

}  // namespace
}  // namespace qm::bench
