// qm-bench protect [MIB] [all|text|random|many] [quick]: protects and restores
// three folders — a source-code-like tree of about 10,000 compressible files
// (MIB MiB, default 1024), 8 incompressible files (MIB MiB) and 10,000 files
// of 4 KiB — with protect_path and the extraction of restore_item, and times
// the same work done by standard tools on identical copies, as a capable
// user would run them:
//   protect:  tar -cf - | zstd -3 -T0 | age -r KEY > out
//             age -d | zstd -d | tar -tf - > /dev/null     (verification)
//             eight shred -n1 -z -u at once, each on its eighth of the files;
//             rm -rf DIR                                    (wipe)
//   restore:  age -d | zstd -d | tar -xf - && sync -f DIR     (the copy on the disk, as ours before its blob goes)
// and the bare writes a protection cannot avoid: the blob written and
// flushed, then on eight threads each source file overwritten twice, flushed
// once and cut to 0.
// Prints key=ratio lines, our time over the reference's. Lines starting with
// "old_" keep the references of earlier versions (zstd -T1 and one serial
// shred -u; bare passes on one thread, flushed after each, not cut) so that
// figures compare across versions; "quick" leaves them out.
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "bench.hpp"
#include "common/test_point.hpp"
#include "items/protect.hpp"
#include "crypto/encoding.hpp"
#include "ops/extract.hpp"
#include "platform/random.hpp"
#include "store/kept_file.hpp"
#include "store/index.hpp"
#include "store/paths.hpp"
#include "store/vault_file.hpp"

namespace qm::bench {
namespace {
namespace fs = std::filesystem;

struct Rng {
    std::uint64_t s;
    std::uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
};

void write_all(const fs::path& p, const std::string& data) {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) std::abort();
    for (std::size_t off = 0; off < data.size();) {
        ssize_t w = ::write(fd, data.data() + off, data.size() - off);
        if (w <= 0) std::abort();
        off += static_cast<std::size_t>(w);
    }
    ::close(fd);
}

// Lines of made-up C-like code: compresses roughly like real sources.
std::string code_text(Rng& rng, std::size_t size, const std::vector<std::string>& words) {
    static const char* kw[] = {"if (",     "return ", "for (auto& ", "const ", "std::vector<", "while (",
                               "} else {", "auto ",   "static ",     "int ",   "// ",          "template <class "};
    static const char* punct[] = {" = ", "(", ");", ", ", "->", ".", " == ", " + ", "[", "]", " {", "::"};
    std::string out;
    out.reserve(size + 200);
    int indent = 0;
    while (out.size() < size) {
        out.append(static_cast<std::size_t>(indent) * 4, ' ');
        out += kw[rng.next() % 12];
        int n = 2 + static_cast<int>(rng.next() % 6);
        for (int i = 0; i < n; ++i) {
            out += words[rng.next() % words.size()];
            out += punct[rng.next() % 12];
        }
        out += '\n';
        auto r = rng.next() % 8;
        if (r == 0 && indent < 6) ++indent;
        if (r == 1 && indent > 0) --indent;
    }
    out.resize(size);
    return out;
}

void make_text_tree(const fs::path& root, std::uint64_t total, std::uint64_t seed) {
    Rng rng{seed};
    std::vector<std::string> words;
    for (int i = 0; i < 3000; ++i) {
        std::string w;
        int len = 3 + static_cast<int>(rng.next() % 10);
        for (int k = 0; k < len; ++k) w += static_cast<char>('a' + rng.next() % 26);
        if (rng.next() % 3 == 0) w += "_" + std::to_string(rng.next() % 100);
        words.push_back(w);
    }
    const int files = 10000;
    const std::uint64_t avg = total / files;
    std::uint64_t written = 0;
    for (int i = 0; i < files; ++i) {
        fs::path dir = root / ("module" + std::to_string(i / 100)) / ("part" + std::to_string((i / 10) % 10));
        fs::create_directories(dir);
        std::uint64_t size = i == files - 1 ? total - written : avg / 2 + rng.next() % (avg + 1);
        if (written + size > total) size = total - written;
        write_all(dir / ("file" + std::to_string(i) + ".cpp"), code_text(rng, size, words));
        written += size;
    }
}

void make_random_tree(const fs::path& root, std::uint64_t total, std::uint64_t seed) {
    fs::create_directories(root);
    unsigned char key[randombytes_SEEDBYTES] = {};
    std::memcpy(key, &seed, sizeof seed);
    const std::uint64_t each = total / 8;
    std::string buf(each, '\0');
    for (int i = 0; i < 8; ++i) {
        key[31] = static_cast<unsigned char>(i);
        randombytes_buf_deterministic(buf.data(), buf.size(), key);
        write_all(root / ("random" + std::to_string(i) + ".bin"), buf);
    }
}

// 10,000 files of exactly 4 KiB in 100 folders: `total` is not used.
void make_many_tree(const fs::path& root, std::uint64_t, std::uint64_t seed) {
    Rng rng{seed};
    std::vector<std::string> words;
    for (int i = 0; i < 500; ++i) words.push_back("w" + std::to_string(rng.next() % 100000));
    for (int i = 0; i < 10000; ++i) {
        const fs::path dir = root / ("dir" + std::to_string(i / 100));
        if (i % 100 == 0) fs::create_directories(dir);
        write_all(dir / ("note" + std::to_string(i) + ".txt"), code_text(rng, 4096, words));
    }
}

std::vector<fs::path> regular_files(const fs::path& root) {
    std::vector<fs::path> out;
    for (auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out.push_back(e.path());
    return out;
}

double run_shell(const std::string& cmd) {
    ::sync();
    auto t0 = std::chrono::steady_clock::now();
    std::string quoted;
    for (char c : cmd) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    int rc = std::system(("bash -o pipefail -ec '" + quoted + "'").c_str());
    double s = seconds_since(t0);
    if (rc != 0) {
        std::fprintf(stderr, "failed: %s\n", cmd.c_str());
        std::exit(1);
    }
    return s;
}

std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

struct Times {
    double ours_protect = 0, ours_restore = 0, tools_protect = 0, tools_restore = 0, limit_protect = 0;
    std::optional<double> old_tools_protect, old_limit_protect;
};

// Instants of our protection, from the named points it passes.
struct Phases {
    std::chrono::steady_clock::time_point start, encrypted, placed, recorded;
};
Phases* g_phases = nullptr;

void note_phase(std::string_view name) {
    if (!g_phases) return;
    const auto now = std::chrono::steady_clock::now();
    if (name == "protect.encrypted") g_phases->encrypted = now;
    if (name == "protect.blob-placed") g_phases->placed = now;
    if (name == "protect.index-saved") g_phases->recorded = now;
}

double between(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

bool write_bytes(int fd, const std::vector<std::uint8_t>& piece, std::uint64_t n) {
    while (n > 0) {
        const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, piece.size()));
        ssize_t w = ::write(fd, piece.data(), k);
        if (w <= 0) return false;
        n -= static_cast<std::uint64_t>(w);
    }
    return true;
}

[[noreturn]] void bare_write_failed() {
    std::fprintf(stderr, "bare write failed\n");
    std::exit(1);
}

// The blob's bytes written and flushed, as a protection must. Answers its seconds.
double bare_blob(const fs::path& blob_like, std::uint64_t blob_bytes, const std::vector<std::uint8_t>& piece) {
    const auto t0 = std::chrono::steady_clock::now();
    int fd = ::open(blob_like.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || !write_bytes(fd, piece, blob_bytes) || ::fsync(fd) != 0) bare_write_failed();
    ::close(fd);
    const double s = seconds_since(t0);
    fs::remove(blob_like);
    return s;
}

// What the wipe of the source cannot avoid writing, done bare on eight
// threads as the wipe runs: each file overwritten twice, flushed once, cut
// to 0. Answers its seconds.
double bare_passes(const std::vector<fs::path>& files, const std::vector<std::uint8_t>& piece) {
    const auto t0 = std::chrono::steady_clock::now();
    constexpr std::size_t kThreads = 8;
    const std::size_t k = std::max<std::size_t>(1, (files.size() + kThreads - 1) / kThreads);
    std::vector<std::thread> threads;
    for (std::size_t b = 0; b < files.size(); b += k) {
        threads.emplace_back([&, b] {
            for (std::size_t i = b; i < std::min(files.size(), b + k); ++i) {
                const int fd = ::open(files[i].c_str(), O_WRONLY | O_CLOEXEC);
                struct stat st;
                if (fd < 0 || ::fstat(fd, &st) != 0) bare_write_failed();
                const auto size = static_cast<std::uint64_t>(st.st_size);
                for (int pass = 0; pass < 2; ++pass)
                    if (::lseek(fd, 0, SEEK_SET) != 0 || !write_bytes(fd, piece, size)) bare_write_failed();
                if (::fsync(fd) != 0 || ::ftruncate(fd, 0) != 0) bare_write_failed();
                ::close(fd);
            }
        });
    }
    for (auto& t : threads) t.join();
    return seconds_since(t0);
}

// The bare passes of earlier versions: one thread, a flush after each pass, no cut.
double old_bare_passes(const std::vector<fs::path>& files, const std::vector<std::uint8_t>& piece) {
    const auto t0 = std::chrono::steady_clock::now();
    for (const auto& f : files) {
        const int fd = ::open(f.c_str(), O_WRONLY | O_CLOEXEC);
        struct stat st;
        if (fd < 0 || ::fstat(fd, &st) != 0) bare_write_failed();
        for (int pass = 0; pass < 2; ++pass)
            if (::lseek(fd, 0, SEEK_SET) != 0 || !write_bytes(fd, piece, static_cast<std::uint64_t>(st.st_size)) ||
                ::fsync(fd) != 0)
                bare_write_failed();
        ::close(fd);
    }
    return seconds_since(t0);
}

// The tools' protection: packed, verified, wiped by eight shred processes at
// once (or, as earlier versions measured it, one serial shred). Answers the
// seconds of each of the three steps.
std::array<double, 3> tools_protect(const fs::path& tree, const fs::path& age_out, const std::string& recipient,
                                    const fs::path& keyfile, bool old) {
    const std::size_t files = regular_files(tree).size();
    const std::string label = tree.filename().string();
    std::array<double, 3> t{};
    t[0] = run_shell("tar -C " + q(tree.parent_path()) + " -cf - " + label + " | zstd -q -3 " +
                     (old ? "-T1" : "-T0") + " | age -r " + recipient + " > " + q(age_out));
    t[1] = run_shell("age -d -i " + q(keyfile) + " " + q(age_out) + " | zstd -q -d | tar -tf - > /dev/null");
    if (old)
        t[2] = run_shell("find " + q(tree) + " -type f -exec shred -n1 -z -u {} + && rm -rf " + q(tree));
    else
        t[2] = run_shell("find " + q(tree) + " -type f -print0 | xargs -0 -r -P 8 -n " +
                         std::to_string(std::max<std::size_t>(1, (files + 7) / 8)) + " shred -n1 -z -u && rm -rf " +
                         q(tree));
    return t;
}

// A store with an empty index under `key` in half 0: all protect_path needs.
struct BenchVault {
    BenchVault(const fs::path& work, const Key32& k)
        : state(work / "data", work / "local" / "blobs", crypto::kTestKdf),
          app(state, runtime, nullptr, app::complete_seams(nullptr), platform::system_clock()),
          key(k) {
        if (!store::init_store(state.store) || !store::save_index(state.store, 0, key, {})) {
            std::fprintf(stderr, "cannot create the bench store\n");
            std::exit(1);
        }
        // What an unlock does: the vault file is kept as the open vault's.
        store::open_kept_vault_file(state.store, 0);
    }
    ~BenchVault() { runtime.shutdown(); }
    app::AppState state;
    app::Runtime runtime{1};
    app::App app;
    Key32 key;
};

Times run_case(const fs::path& work, const char* label, void (*make)(const fs::path&, std::uint64_t, std::uint64_t),
               std::uint64_t bytes, bool old_refs, BenchVault& vault, const std::string& recipient,
               const fs::path& keyfile) {
    const fs::path ours = work / "ours" / label;
    const fs::path theirs = work / "tools" / label;
    const fs::path theirs_old = work / "tools-old" / label;
    const fs::path bare = work / "bare" / label;
    make(ours, bytes, 42);
    make(theirs, bytes, 42);
    make(bare, bytes, 42);
    if (old_refs) make(theirs_old, bytes, 42);

    Times t{};
    Phases phases;
    g_phases = &phases;
    ::sync();
    auto t0 = std::chrono::steady_clock::now();
    phases.start = t0;
    auto r = items::protect_path(vault.app, vault.key, 0, ours.string());
    t.ours_protect = seconds_since(t0);
    const auto end = std::chrono::steady_clock::now();
    g_phases = nullptr;
    if (!r || fs::exists(ours)) {
        std::fprintf(stderr, "protect failed: %s\n", r ? "source left" : r.error().c_str());
        std::exit(1);
    }
    const fs::path blob = store::blob_path(vault.state.store.blobs_dir, r.value().item.blob);
    std::printf("%s: ours: pack, encrypt, write and flush %.2f s; verify and place %.2f s; index %.2f s; wipe %.2f s\n",
                label, between(phases.start, phases.encrypted), between(phases.encrypted, phases.placed),
                between(phases.placed, phases.recorded), between(phases.recorded, end));

    std::vector<std::uint8_t> piece(1 << 20);
    platform::random_bytes(piece.data(), piece.size());
    const auto bare_files = regular_files(bare);
    ::sync();
    const double blob_s = bare_blob(work / "bare.bin", fs::file_size(blob), piece);
    if (old_refs && std::string_view(label) == "random") {  // earlier versions measured no other limit
        ::sync();
        const double old_passes = old_bare_passes(bare_files, piece);  // leaves the files whole for the next
        t.old_limit_protect = blob_s + old_passes;
        std::printf("%s: old bare writes: two passes on one thread %.2f s\n", label, old_passes);
    }
    ::sync();
    const double passes = bare_passes(bare_files, piece);
    t.limit_protect = blob_s + passes;
    std::printf("%s: bare writes: blob %.2f s, two passes and cut on eight threads %.2f s\n", label, blob_s, passes);
    fs::remove_all(work / "bare");

    const fs::path age_out = work / (std::string(label) + ".age");
    if (old_refs) {
        const auto old = tools_protect(theirs_old, age_out, recipient, keyfile, true);
        t.old_tools_protect = old[0] + old[1] + old[2];
        std::printf("%s: old tools (zstd -T1, one shred): pack %.2f s, verify %.2f s, wipe %.2f s\n", label, old[0],
                    old[1], old[2]);
        fs::remove_all(work / "tools-old");
    }
    const auto tools = tools_protect(theirs, age_out, recipient, keyfile, false);
    t.tools_protect = tools[0] + tools[1] + tools[2];
    std::printf("%s: tools (zstd -T0, eight shred): pack %.2f s, verify %.2f s, wipe %.2f s\n", label, tools[0],
                tools[1], tools[2]);

    const fs::path dest_ours = work / "restore-ours";
    const fs::path dest_tools = work / "restore-tools";
    fs::create_directories(dest_ours);
    fs::create_directories(dest_tools);
    ::sync();
    t0 = std::chrono::steady_clock::now();
    auto back = ops::extract_item(blob, vault.key, dest_ours, nullptr);
    t.ours_restore = seconds_since(t0);
    if (!back) {
        std::fprintf(stderr, "restore failed: %s\n", back.error().text().c_str());
        std::exit(1);
    }
    ::sync();
    t.tools_restore = run_shell("age -d -i " + q(keyfile) + " " + q(age_out) + " | zstd -q -d | tar -C " +
                                q(dest_tools) + " -xf - && sync -f " + q(dest_tools));

    std::printf("%s: blob %.1f MiB, age file %.1f MiB\n", label, fs::file_size(blob) / 1048576.0,
                fs::file_size(age_out) / 1048576.0);
    std::printf("%s: protect ours %.2f s, tools %.2f s, bare %.2f s; restore ours %.2f s, tools %.2f s\n", label,
                t.ours_protect, t.tools_protect, t.limit_protect, t.ours_restore, t.tools_restore);
    fs::remove_all(dest_ours);
    fs::remove_all(dest_tools);
    fs::remove(blob);
    fs::remove(age_out);
    return t;
}

int bench_protect(const std::vector<std::string>& args) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // progress lines show while the long run goes on
    std::uint64_t mib = args.empty() ? 1024 : std::stoull(args[0]);
    const std::string only = args.size() > 1 ? args[1] : "";  // "text", "random" or "many": one case alone
    const bool old_refs = !(args.size() > 2 && args[2] == "quick");
    const std::uint64_t bytes = mib << 20;
    const fs::path work = fs::temp_directory_path() / ("qm-bench-protect-" + crypto::random_hex(6));
    fs::create_directories(work);
    const fs::path keyfile = work / "age.key";
    if (std::system(("age-keygen -o " + q(keyfile) + " 2>/dev/null").c_str()) != 0) {
        std::fprintf(stderr, "age-keygen missing\n");
        return 1;
    }
    std::string recipient;
    {
        FILE* p = ::popen(("age-keygen -y " + q(keyfile)).c_str(), "r");
        char line[256] = {};
        if (!p || !std::fgets(line, sizeof line, p)) return 1;
        ::pclose(p);
        recipient = line;
        while (!recipient.empty() && (recipient.back() == '\n' || recipient.back() == '\r')) recipient.pop_back();
    }
    Key32 key;
    platform::random_bytes(key.data(), key.size());
    BenchVault vault(work, key);
    test_point::set_hook(note_phase);

    std::printf("folders of %llu MiB and 10,000 files of 4 KiB in %s\n", static_cast<unsigned long long>(mib),
                work.c_str());
    std::optional<Times> text, random, many;
    auto wanted = [&](const char* name) { return only.empty() || only == "all" || only == name; };
    if (wanted("text")) text = run_case(work, "text", make_text_tree, bytes, old_refs, vault, recipient, keyfile);
    if (wanted("random"))
        random = run_case(work, "random", make_random_tree, bytes, old_refs, vault, recipient, keyfile);
    if (wanted("many")) many = run_case(work, "many", make_many_tree, 0, false, vault, recipient, keyfile);
    fs::remove_all(work);

    const std::pair<const char*, std::optional<Times>*> cases[] = {{"text", &text}, {"random", &random}, {"many", &many}};
    for (const auto& [name, t] : cases)
        if (*t) std::printf("protect_ratio_%s=%.3f\n", name, (*t)->ours_protect / (*t)->tools_protect);
    for (const auto& [name, t] : cases)
        if (*t) std::printf("protect_limit_ratio_%s=%.3f\n", name, (*t)->ours_protect / (*t)->limit_protect);
    for (const auto& [name, t] : cases)
        if (*t) std::printf("restore_ratio_%s=%.3f\n", name, (*t)->ours_restore / (*t)->tools_restore);
    for (const auto& [name, t] : cases)
        if (*t && (*t)->old_tools_protect)
            std::printf("old_protect_ratio_%s=%.3f (old reference: zstd -T1, one serial shred)\n", name,
                        (*t)->ours_protect / *(*t)->old_tools_protect);
    if (random && random->old_limit_protect)
        std::printf("old_protect_limit_ratio_random=%.3f (old reference: bare passes on one thread, not cut)\n",
                    random->ours_protect / *random->old_limit_protect);
    return 0;
}

QM_BENCH("protect",
         "protect and restore three folders against tar | zstd | age and shred [MIB=1024] [all|text|random|many] [quick]",
         bench_protect);

}  // namespace
}  // namespace qm::bench
