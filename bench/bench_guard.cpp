// qm-bench guard [RUNS [BURSTS]]: the guard's costs a user can feel.
//  - One locked-programs pass over the machine's process list (topped up to a
//    few hundred with idle children): the first look at every process, and a
//    steady pass where each one was already seen. Reported against the tick.
//  - The panic latency: from an X key press of the hotkey (xdotool) to the
//    "qm-panic" event, through the real hotkey and guard threads. Without a
//    display the bench starts its own Xvfb. The clock starts before xdotool
//    does, so its start-up counts against us. The worst run must stay
//    within one guard tick plus 100 ms: panic_latency_ratio <= 1.
//  - The same press during a burst: 3,000 files of 4 KiB written into a
//    watched folder of an open vault, the hotkey pressed one second after
//    the first blob of them was placed (a burst records its blobs at its
//    end and only then wipes their sources). The worst burst latency over
//    the median quiet one: panic_burst_ratio <= 2. It also counts the blobs
//    placed after the lock (none may be).
//  - The same press while one 4 GiB sparse file of a watched folder is being
//    protected (its temporary begun a second before): that file's latency
//    over the median quiet one, panic_large_file_ratio <= 2. It says whether
//    the source was wiped or a blob placed after the lock (neither may be),
//    and the load average the run saw.
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "applock/holds.hpp"
#include "bench.hpp"
#include "commands/core.hpp"
#include "core_call.hpp"
#include "guard/guard.hpp"
#include "panic/hotkey.hpp"
#include "platform/clock.hpp"
#include "platform/random.hpp"
#include "shell/hotkey.hpp"

extern char** environ;

namespace qm::bench {
namespace {

constexpr double kTick = 1.0;           // the guard's wait between passes
constexpr double kPanicBound = kTick + 0.1;
constexpr std::size_t kProcesses = 300;  // "a few hundred"
constexpr double kBurstBound = 2.0;      // times the quiet latency
constexpr int kBurstFiles = 3000;
constexpr std::size_t kBurstFileSize = 4096;
constexpr double kLargeBound = 2.0;  // times the quiet latency
constexpr std::uint64_t kLargeFileSize = std::uint64_t{4} << 30;
const std::string kPassword = "Bench-Guard-2026!";

pid_t spawn(const std::vector<std::string>& argv) {
    std::vector<char*> raw;
    for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
    raw.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, raw[0], nullptr, nullptr, raw.data(), environ) != 0) return -1;
    return pid;
}

void end_child(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

// Idle children up to `want` processes in the table, ended by the destructor.
struct Filler {
    std::vector<pid_t> pids;
    explicit Filler(std::size_t want) {
        std::size_t have = applock::process_table().list().size();
        while (have++ < want) {
            const pid_t p = spawn({"sleep", "600"});
            if (p < 0) break;
            pids.push_back(p);
        }
    }
    ~Filler() {
        for (pid_t p : pids) end_child(p);
    }
};

// When "qm-panic" came, and the "qm-locked" after it.
class PanicClock final : public app::EventSink {
public:
    using Instant = std::chrono::steady_clock::time_point;
    void emit(std::string_view event, const nlohmann::ordered_json&) override {
        std::lock_guard lk(m_);
        if (event == "qm-panic")
            at_ = std::chrono::steady_clock::now();
        else if (event == "qm-locked" && at_)
            locked_at_ = std::chrono::steady_clock::now();
        else
            return;
        cv_.notify_all();
    }
    void reset() {
        std::lock_guard lk(m_);
        at_.reset();
        locked_at_.reset();
    }
    std::optional<Instant> wait(std::chrono::milliseconds limit) { return wait_for(at_, limit); }
    std::optional<Instant> wait_locked(std::chrono::milliseconds limit) { return wait_for(locked_at_, limit); }

private:
    std::optional<Instant> wait_for(const std::optional<Instant>& which, std::chrono::milliseconds limit) {
        std::unique_lock lk(m_);
        cv_.wait_for(lk, limit, [&] { return which.has_value(); });
        return which;
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::optional<Instant> at_, locked_at_;
};

// Locked programs that are not running: every pass lists and compares all.
std::vector<vault::LockedApp> locked_list() {
    return {{"/opt/Editeur/editeur", std::string(64, 'a'), "editeur"},
            {"/usr/local/bin/tableur", std::string(64, 'b'), "tableur"},
            {"/home/u/jeux/jeu.bin", std::string(64, 'c'), "jeu.bin"}};
}

void pass_bench(app::App& app, int runs, std::size_t& listed, std::vector<double>& first,
                std::vector<double>& steady) {
    const auto locked = locked_list();
    for (int i = 0; i < runs; ++i) {
        applock::app_lock_state().seen.lock()->clear();
        auto t0 = std::chrono::steady_clock::now();
        guard::app_lock_step(app, locked, true);
        first.push_back(seconds_since(t0));
        t0 = std::chrono::steady_clock::now();
        guard::app_lock_step(app, locked, true);
        steady.push_back(seconds_since(t0));
    }
    listed = applock::app_lock_state().seen.lock()->size();
}

// The bench's own X server when none is given; its display number comes
// back on a pipe once it accepts connections.
struct OwnXServer {
    pid_t pid = -1;
    bool start() {
        int fds[2];
        if (::pipe(fds) != 0) return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        const std::string fd = std::to_string(fds[1]);
        std::vector<std::string> argv{"Xvfb", "-displayfd", fd, "-nolisten", "tcp", "-screen", "0", "1024x768x24"};
        std::vector<char*> raw;
        for (auto& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        const int rc = posix_spawnp(&pid, raw[0], &fa, nullptr, raw.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        if (rc != 0) {
            ::close(fds[0]);
            pid = -1;
            return false;
        }
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (number.empty()) return false;
        setenv("DISPLAY", (":" + number).c_str(), 1);
        return true;
    }
    ~OwnXServer() { end_child(pid); }
};

bool press_hotkey() {
    const pid_t p = spawn({"xdotool", "key", "ctrl+alt+l"});
    if (p < 0) return false;
    int status = 0;
    ::waitpid(p, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Presses at random points of the guard's tick; a press the grab missed
// (not yet in place) is pressed again.
bool panic_bench(PanicClock& events, int runs, std::vector<double>& latency, std::vector<double>& xdotool) {
    std::mt19937 rng(std::random_device{}());
    std::uniform_int_distribution<int> phase_ms(0, 999);
    bool warmed = false;
    for (int attempt = 0; !warmed && attempt < 20; ++attempt) {
        events.reset();
        if (!press_hotkey()) return false;
        warmed = events.wait(std::chrono::milliseconds(2500)).has_value();
    }
    if (!warmed) return false;
    for (int i = 0; i < runs; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(phase_ms(rng)));
        events.reset();
        const auto t0 = std::chrono::steady_clock::now();
        if (!press_hotkey()) return false;
        xdotool.push_back(seconds_since(t0));
        const auto at = events.wait(std::chrono::seconds(5));
        if (!at) return false;
        latency.push_back(std::chrono::duration<double>(*at - t0).count());
    }
    return true;
}

struct BurstRun {
    double panic_s = 0, locked_s = 0;
    int placed_before = 0;      // when the key was pressed
    int placed_after_lock = 0;  // between "qm-locked" and two seconds later
};

// Entries of `folder` whose name ends with `suffix`.
int files_in(const std::filesystem::path& folder, std::string_view suffix = "") {
    int n = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().ends_with(suffix)) ++n;
    return n;
}

// An open vault whose one watched folder is `folder`.
bool open_watching_vault(commands::Core& core, const std::filesystem::path& folder) {
    auto key = call(core, "setup_begin", {{"password", kPassword}});
    if (!key || !call(core, "setup_confirm", {{"recovery", key.value()}})) return false;
    auto features = call(core, "get_features", nlohmann::json::object());
    if (!features) return false;
    nlohmann::json settings = features.value();
    settings["watchedFolders"] = {folder.string()};
    return call(core, "set_features", {{"settings", settings}}).ok();
}

bool burst_run(commands::Core& core, PanicClock& events, const std::filesystem::path& folder,
               const std::filesystem::path& blobs, BurstRun& run) {
    namespace fs = std::filesystem;
    fs::remove_all(folder);
    fs::create_directories(folder);
    auto status = call(core, "status", nlohmann::json::object());
    if (!status) return false;
    if (!status.value()["unlocked"].get<bool>() && !call(core, "unlock", {{"password", kPassword}})) return false;
    std::string content(kBurstFileSize, '\0');
    for (int i = 0; i < kBurstFiles; ++i) {
        platform::random_bytes(content.data(), content.size());
        std::ofstream(folder / fmt::format("doc-{:04}.bin", i), std::ios::binary) << content;
    }
    // The first protection: a scan sees the files, the next takes them.
    const int blobs_before = files_in(blobs, ".bin");
    const auto placed = [&] { return files_in(blobs, ".bin") - blobs_before; };
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (placed() == 0) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    events.reset();
    const auto t0 = std::chrono::steady_clock::now();
    run.placed_before = placed();
    if (!press_hotkey()) return false;
    const auto at = events.wait(std::chrono::seconds(120));
    const auto locked = events.wait_locked(std::chrono::seconds(120));
    if (!at || !locked) return false;
    run.panic_s = std::chrono::duration<double>(*at - t0).count();
    run.locked_s = std::chrono::duration<double>(*locked - t0).count();
    const int at_lock = placed();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    run.placed_after_lock = placed() - at_lock;
    return true;
}

struct LargeRun {
    double panic_s = 0, locked_s = 0;
    bool source_kept = false;   // whole and in place two seconds after the lock
    int placed_after_lock = 0;  // blobs
    std::string loadavg;
};

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

bool large_file_run(commands::Core& core, PanicClock& events, const std::filesystem::path& folder,
                    const std::filesystem::path& blobs, LargeRun& run) {
    namespace fs = std::filesystem;
    fs::remove_all(folder);
    fs::create_directories(folder);
    auto status = call(core, "status", nlohmann::json::object());
    if (!status) return false;
    if (!status.value()["unlocked"].get<bool>() && !call(core, "unlock", {{"password", kPassword}})) return false;
    const fs::path source = folder / "disque.img";
    {
        std::ofstream(source, std::ios::binary).flush();
        std::error_code ec;
        fs::resize_file(source, kLargeFileSize, ec);
        if (ec) return false;
    }
    // Once its temporary is begun, the file is in flight.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (files_in(blobs, ".tmp") == 0) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    events.reset();
    const int blobs_before = files_in(blobs, ".bin");
    const auto t0 = std::chrono::steady_clock::now();
    if (!press_hotkey()) return false;
    const auto at = events.wait(std::chrono::seconds(120));
    const auto locked = events.wait_locked(std::chrono::seconds(120));
    if (!at || !locked) return false;
    run.panic_s = std::chrono::duration<double>(*at - t0).count();
    run.locked_s = std::chrono::duration<double>(*locked - t0).count();
    run.loadavg = load_average();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::error_code ec;
    run.source_kept = fs::file_size(source, ec) == kLargeFileSize && !ec;
    run.placed_after_lock = files_in(blobs, ".bin") - blobs_before;
    fs::remove_all(folder, ec);
    return true;
}

int report(const std::vector<double>& first, const std::vector<double>& steady, std::size_t listed,
           const std::vector<double>& latency, const std::vector<double>& xdotool,
           const std::vector<BurstRun>& bursts, const std::vector<LargeRun>& large) {
    const int runs = static_cast<int>(latency.size());
    std::printf("locked-programs pass over %zu processes: first look median %.2f ms, steady median %.2f ms of %zu\n",
                listed, median(first) * 1e3, median(steady) * 1e3, first.size());
    const double worst = *std::max_element(latency.begin(), latency.end());
    std::printf("panic latency, key press to \"qm-panic\": median %.0f ms, worst %.0f ms of %d (bound %.0f ms;"
                " xdotool itself takes %.0f ms)\n",
                median(latency) * 1e3, worst * 1e3, runs, kPanicBound * 1e3, median(xdotool) * 1e3);
    double burst_worst = 0;
    for (const auto& b : bursts) {
        std::printf("burst of %d files of %zu bytes: key pressed after %d blobs placed; \"qm-panic\" after %.0f ms,"
                    " \"qm-locked\" after %.0f ms; blobs placed after the lock: %d\n",
                    kBurstFiles, kBurstFileSize, b.placed_before, b.panic_s * 1e3, b.locked_s * 1e3,
                    b.placed_after_lock);
        burst_worst = std::max(burst_worst, b.panic_s);
    }
    std::printf("panic during a burst: worst %.0f ms of %zu, over the quiet median %.0f ms (target %.0f)\n",
                burst_worst * 1e3, bursts.size(), median(latency) * 1e3, kBurstBound);
    double large_worst = 0;
    bool wiped_after_lock = false;
    for (const auto& l : large) {
        std::printf("one sparse file of %.0f GiB in flight: \"qm-panic\" after %.0f ms, \"qm-locked\" after %.0f ms;"
                    " source %s; blobs placed after the lock: %d; load average %s\n",
                    static_cast<double>(kLargeFileSize) / (1 << 30), l.panic_s * 1e3, l.locked_s * 1e3,
                    l.source_kept ? "kept whole" : "WIPED OR CHANGED", l.placed_after_lock, l.loadavg.c_str());
        large_worst = std::max(large_worst, l.panic_s);
        wiped_after_lock = wiped_after_lock || !l.source_kept || l.placed_after_lock > 0;
    }
    std::printf("panic during a large file: worst %.0f ms of %zu, over the quiet median %.0f ms (target %.0f);"
                " source wiped after the lock: %s\n",
                large_worst * 1e3, large.size(), median(latency) * 1e3, kLargeBound, wiped_after_lock ? "yes" : "no");
    std::printf("guard_pass_tick_ratio=%.4f\n", median(first) / kTick);
    std::printf("panic_latency_ratio=%.3f\n", worst / kPanicBound);
    std::printf("panic_burst_ratio=%.3f\n", burst_worst / median(latency));
    std::printf("panic_large_file_ratio=%.3f\n", large_worst / median(latency));
    return 0;
}

int bench_guard(const std::vector<std::string>& args) {
    const int runs = args.empty() ? 15 : std::max(1, std::stoi(args[0]));
    const int burst_runs = args.size() < 2 ? 3 : std::max(1, std::stoi(args[1]));
    auto root = std::filesystem::temp_directory_path() / fmt::format("qm-bench-guard-{}", ::getpid());
    std::filesystem::create_directories(root / "run");
    store::Paths paths{root / "data", root / "local", root / "run" / "Quillmere"};
    auto events = std::make_shared<PanicClock>();
    auto started = commands::start_core_with(commands::CoreOptions{{"qm-bench"}, true, events, nullptr}, paths,
                                        platform::system_clock());
    if (!started) {
        std::fprintf(stderr, "start: %s\n", started.error().c_str());
        return 1;
    }
    auto& core = *started.value();

    std::size_t listed = 0;
    std::vector<double> first, steady;
    {
        Filler filler(kProcesses);
        pass_bench(core.app(), runs, listed, first, steady);
    }

    OwnXServer xserver;
    if (!std::getenv("DISPLAY") && !xserver.start()) {
        std::fprintf(stderr, "no X display and Xvfb would not start\n");
        return 1;
    }
    std::vector<double> latency, xdotool;
    std::vector<BurstRun> bursts;
    bool ok = static_cast<bool>(core.setup([] { return Status{}; }));
    if (ok) {
        shell::start_panic_hotkey_thread(std::string(panic::kDefaultPanicHotkey));
        ok = panic_bench(*events, runs, latency, xdotool);
        if (!ok) std::fprintf(stderr, "the hotkey never reached \"qm-panic\" (is xdotool installed?)\n");
    }
    if (ok && !open_watching_vault(core, root / "watched")) {
        std::fprintf(stderr, "the vault watching a folder could not be set up\n");
        ok = false;
    }
    for (int i = 0; ok && i < burst_runs; ++i) {
        ok = burst_run(core, *events, root / "watched", core.app().state().store.blobs_dir, bursts.emplace_back());
        if (!ok)
            std::fprintf(stderr, "burst %d: no protection began, or the hotkey did not lock within 120 s\n", i + 1);
    }
    std::vector<LargeRun> large;
    for (int i = 0; ok && i < burst_runs; ++i) {
        ok = large_file_run(core, *events, root / "watched", core.app().state().store.blobs_dir, large.emplace_back());
        if (!ok)
            std::fprintf(stderr, "large file %d: its protection never began, or the hotkey did not lock within 120 s\n",
                         i + 1);
    }
    core.shutdown();
    std::filesystem::remove_all(root);
    if (!ok) return 1;

    const int rc = report(first, steady, listed, latency, xdotool, bursts, large);
    if (xserver.pid > 0) {
        // The hotkey thread keeps its display until the process ends, and
        // Xlib ends a process whose server goes away: the server goes last.
        std::fflush(nullptr);
        ::kill(xserver.pid, SIGTERM);
        std::_Exit(rc);
    }
    return rc;
}

QM_BENCH("guard",
         "one locked-programs pass over the process list; hotkey press to \"qm-panic\" under X, quiet, during"
         " a burst of watched files and during one large watched file",
         bench_guard);

}  // namespace
}  // namespace qm::bench
