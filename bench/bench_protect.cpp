// qm-bench protect [MIB]: protects and restores two folders of MIB MiB each
// (default 1024) — a source-code-like tree of about 10,000 compressible files
// and 8 incompressible files — with protect_path, restores it with the
// extraction of restore_item, and times the same work done by standard tools
// on an identical copy:
//   protect:  tar -cf - | zstd -3 -T1 | age -r KEY > out
//             age -d | zstd -d | tar -tf - > /dev/null     (verification)
//             find DIR -type f -exec shred -n1 -z -u {} + ; rm -rf DIR (wipe)
//   restore:  age -d | zstd -d | tar -xf -
// Prints key=ratio lines, our time over the tools' time; and for the random
// folder our time over the bare writes a protection cannot avoid (the blob
// written and flushed, two flushed passes over the source):
// protect_limit_ratio_random.
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "bench.hpp"
#include "common/test_point.hpp"
#include "commands/cmd_protect.hpp"
#include "crypto/encoding.hpp"
#include "ops/extract.hpp"
#include "platform/random.hpp"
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
    double ours_protect, ours_restore, tools_protect, tools_restore, limit_protect;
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

// What a protection cannot avoid writing, done bare: the blob's bytes written
// and flushed, then two passes with a flush each over every source file, as
// the wipe does. Answers (blob seconds, passes seconds).
std::pair<double, double> bare_writes(const fs::path& blob_like, std::uint64_t blob_bytes, const fs::path& source) {
    std::vector<std::uint8_t> piece(1 << 20);
    platform::random_bytes(piece.data(), piece.size());
    auto fail = [] {
        std::fprintf(stderr, "bare write failed\n");
        std::exit(1);
    };
    auto t0 = std::chrono::steady_clock::now();
    int fd = ::open(blob_like.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || !write_bytes(fd, piece, blob_bytes) || ::fsync(fd) != 0) fail();
    ::close(fd);
    const double blob = seconds_since(t0);
    t0 = std::chrono::steady_clock::now();
    for (auto& e : fs::recursive_directory_iterator(source)) {
        if (!e.is_regular_file()) continue;
        const auto size = static_cast<std::uint64_t>(e.file_size());
        fd = ::open(e.path().c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) fail();
        for (int pass = 0; pass < 2; ++pass)
            if (::lseek(fd, 0, SEEK_SET) != 0 || !write_bytes(fd, piece, size) || ::fsync(fd) != 0) fail();
        ::close(fd);
    }
    return {blob, seconds_since(t0)};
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
    }
    ~BenchVault() { runtime.shutdown(); }
    app::AppState state;
    app::Runtime runtime{1};
    app::App app;
    Key32 key;
};

Times run_case(const fs::path& work, const char* label, void (*make)(const fs::path&, std::uint64_t, std::uint64_t),
               std::uint64_t bytes, BenchVault& vault, const std::string& recipient, const fs::path& keyfile) {
    const fs::path ours = work / "ours" / label;
    const fs::path theirs = work / "tools" / label;
    const fs::path bare = work / "bare" / label;
    make(ours, bytes, 42);
    make(theirs, bytes, 42);
    make(bare, bytes, 42);

    Times t{};
    Phases phases;
    g_phases = &phases;
    ::sync();
    auto t0 = std::chrono::steady_clock::now();
    phases.start = t0;
    auto r = commands::protect_path(vault.app, vault.key, 0, ours.string());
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

    ::sync();
    const auto [bare_blob, bare_passes] = bare_writes(work / "bare.bin", fs::file_size(blob), bare);
    t.limit_protect = bare_blob + bare_passes;
    std::printf("%s: bare writes: blob %.2f s, two passes %.2f s\n", label, bare_blob, bare_passes);
    fs::remove(work / "bare.bin");
    fs::remove_all(work / "bare");

    const fs::path age_out = work / (std::string(label) + ".age");
    t.tools_protect = run_shell("tar -C " + q(theirs.parent_path()) + " -cf - " + label + " | zstd -q -3 -T1 | age -r " +
                                recipient + " > " + q(age_out));
    t.tools_protect +=
        run_shell("age -d -i " + q(keyfile) + " " + q(age_out) + " | zstd -q -d | tar -tf - > /dev/null");
    t.tools_protect += run_shell("find " + q(theirs) + " -type f -exec shred -n1 -z -u {} + && rm -rf " + q(theirs));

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
    t.tools_restore =
        run_shell("age -d -i " + q(keyfile) + " " + q(age_out) + " | zstd -q -d | tar -C " + q(dest_tools) + " -xf -");

    std::printf("%s: blob %.1f MiB, age file %.1f MiB\n", label, fs::file_size(blob) / 1048576.0,
                fs::file_size(age_out) / 1048576.0);
    std::printf("%s: protect ours %.2f s, tools %.2f s; restore ours %.2f s, tools %.2f s\n", label, t.ours_protect,
                t.tools_protect, t.ours_restore, t.tools_restore);
    fs::remove_all(dest_ours);
    fs::remove_all(dest_tools);
    fs::remove(blob);
    fs::remove(age_out);
    return t;
}

int bench_protect(const std::vector<std::string>& args) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // progress lines show while the long run goes on
    std::uint64_t mib = args.empty() ? 1024 : std::stoull(args[0]);
    const std::string only = args.size() > 1 ? args[1] : "";  // "text" or "random": one case alone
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

    std::printf("two folders of %llu MiB in %s\n", static_cast<unsigned long long>(mib), work.c_str());
    std::optional<Times> text, random;
    if (only != "random") text = run_case(work, "text", make_text_tree, bytes, vault, recipient, keyfile);
    if (only != "text") random = run_case(work, "random", make_random_tree, bytes, vault, recipient, keyfile);
    fs::remove_all(work);

    if (text) std::printf("protect_ratio_text=%.3f\n", text->ours_protect / text->tools_protect);
    if (random) std::printf("protect_ratio_random=%.3f\n", random->ours_protect / random->tools_protect);
    if (random) std::printf("protect_limit_ratio_random=%.3f\n", random->ours_protect / random->limit_protect);
    if (text) std::printf("restore_ratio_text=%.3f\n", text->ours_restore / text->tools_restore);
    if (random) std::printf("restore_ratio_random=%.3f\n", random->ours_restore / random->tools_restore);
    return 0;
}

QM_BENCH("protect", "protect and restore two folders against tar | zstd | age and shred [MIB=1024] [text|random]",
         bench_protect);

}  // namespace
}  // namespace qm::bench
