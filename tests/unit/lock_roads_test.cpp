// The roads where the locks meet, driven through the guard's own threads: a
// lock or a panic at each moment of a watched-folder burst, a lock or a
// panic during an unlock, a second vault's deletion and a restore during a
// burst, the alarm's promptness. A deadlock ends the test process
// (support/watchdog) instead of hanging the run, and the ThreadSanitizer
// build reports an inversion of the lock order on these roads even when the
// threads happen to miss each other.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "app/app_state.hpp"
#include "app/interrupt.hpp"
#include "applock/holds.hpp"
#include "auth/lock.hpp"
#include "auth/second_vault.hpp"
#include "auth/unlock.hpp"
#include "commands/core.hpp"
#include "common/test_point.hpp"
#include "guard/guard.hpp"
#include "intruder/photo.hpp"
#include "items/protect.hpp"
#include "items/restore.hpp"
#include "panic/hotkey.hpp"
#include "support/core_fixture.hpp"
#include "support/fake_processes.hpp"
#include "support/unlocked_app.hpp"
#include "support/watchdog.hpp"
#include "vault/half.hpp"
#include "vault/journal_key.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t kMiB = std::size_t{1} << 20;
// Generous: the sanitizer's build is slow, and only a deadlock comes near it.
constexpr auto kLimit = 300s;
// The beat and the scan go round fast; the settle time runs on the test's clock.
constexpr auto kFastTick = 10ms;
// Each file crosses a progress step, so that each has a moment in flight.
constexpr std::size_t kFileSize = 5 * kMiB;
constexpr const char* kNames[] = {"a.bin", "b.bin", "c.bin", "d.bin"};
constexpr const char* kPassword = "Orange-Vélo-42!";

// What the case does at its moment, on the thread that reaches it: test
// points and the "progress" of a file in flight (its first report before
// its end). Set before the guard starts, cleared after it stopped.
std::function<void(std::string_view)> g_at;
void at_point(std::string_view name) {
    if (g_at) g_at(name);
}

void clear_flags() {
    panic::panic_requested() = false;
    panic::session_lock_seen() = false;
}

// Waits for a state the threads reach; never for a time.
void until(const std::function<bool()>& reached) {
    while (!reached()) std::this_thread::sleep_for(1ms);
}

enum class Raise { Lock, Panic };

struct LockRoads : test::UnlockedApp {
    LockRoads() {
        clear_flags();
        fs::create_directories(folder);
        events->on_event = [this](std::string_view event, const nlohmann::ordered_json& p) {
            if (event == "qm-locked") {
                locked = true;
                locked.notify_all();
            } else if (event == "qm-progress" && p["done"] != p["total"]) {
                at_point("progress");
            }
        };
        test_point::set_hook(&at_point);
    }
    ~LockRoads() {
        test_point::set_hook(nullptr);
        g_at = nullptr;
        if (locker.joinable()) locker.join();
        events->on_event = nullptr;
        clear_flags();
    }
    bool unlocked() { return state->session.lock()->session_key.has_value(); }
    void watch() {
        auto f = vault::default_feature_settings();
        f.watched_folders = {folder.string()};
        vault.config.features = f;
        state->session.lock()->config->features = f;
    }
    void fill_folder() {
        const std::string piece(kMiB, 'x');
        for (const char* name : kNames) {
            std::ofstream out(folder / name, std::ios::binary);
            for (std::size_t done = 0; done < kFileSize; done += kMiB) out.write(piece.data(), kMiB);
        }
    }
    // A lock from another thread, or the panic as the hotkey raises it for
    // the guard's alarm; returns once the lock has begun, so that the work
    // at hand meets it.
    void raise(Raise how) {
        const std::uint64_t before = state->locks.load();
        if (how == Raise::Lock)
            locker = std::thread([this] { auth::lock_session(app, "manuel"); });
        else
            panic::raise_panic();
        until([&] { return state->locks.load() != before; });
    }
    // A locked session whose unlock has work to do before it lets the held
    // programs go: a journal key in the file and a picture queued for it,
    // and a program held until the vault opens.
    applock::PendingAppLock lock_holding_a_program(test::FakeProcesses& procs) {
        vault::ensure_journal_keypair(vault.config, vault.master);
        EXPECT_TRUE(vault::write_half_header(state->store, 0, vault.config, vault.master));
        EXPECT_TRUE(vault::publish_journal_key(state->data_dir, 0, vault.config));
        intruder::queue_intruder_photo(state->data_dir, platform::Picture(100, 9), clock.now_unix());
        procs.table.push_back({4242, dir / "prog"});
        applock::set_process_table(&procs);
        const applock::PendingAppLock held{(dir / "prog").string(), "Prog", 4242, 1};
        EXPECT_EQ(applock::hold_locked_app(app, held), applock::Hold::held);
        auth::lock_session(app, "manuel");
        locked = false;
        return held;
    }
    // The unlock answered that a lock overtook it, and the program stays
    // held; the held program is then forgotten.
    void expect_ended_locked_and_held(const std::string& error, const test::FakeProcesses& procs,
                                      const applock::PendingAppLock& held) {
        EXPECT_EQ(error, auth::kLockedDuringUnlockText);
        EXPECT_FALSE(unlocked());
        EXPECT_EQ(procs.suspended_now(), std::vector<std::uint32_t>{4242});
        EXPECT_EQ(applock::peek_pending_app_lock(), held);
        applock::set_process_table(nullptr);
        auto& al = applock::app_lock_state();
        al.pending.lock()->reset();
        al.suspended.lock()->clear();
    }
    // Runs the guard until a lock came and the guard's threads stopped:
    // `meanwhile` runs on the test's thread once they run.
    void run_guard(const std::function<void()>& meanwhile) {
        std::jthread guard([this](std::stop_token stop) { guard::Guard(app, kFastTick).run(stop); });
        meanwhile();
        locked.wait(false);
    }
    // The burst: the scan sees the files, they settle, the next scan takes them.
    void settle() {
        until([&] { return state->applock_cache.lock()->watch_pending.size() == std::size(kNames); });
        clock.advance(2);
    }
    std::size_t sources_left() {
        std::size_t n = 0;
        std::error_code ec;
        for (const char* name : kNames) n += fs::file_size(folder / name, ec) == kFileSize && !ec;
        return n;
    }
    // Noted in the journal, or for it when the key was already gone.
    bool noted(std::string_view why) {
        const std::string detail = "Surveillance : " + std::string(why);
        for (const auto& n : state->throttle.load().pending)
            if (n.detail == detail) return true;
        return journal_has(detail);
    }
    // Every file is at its place or recorded with its blob, never both nor neither.
    void expect_each_file_kept() {
        const auto items = index();
        for (const char* name : kNames) {
            SCOPED_TRACE(name);
            const bool in_place = fs::exists(folder / name);
            std::size_t recorded = 0;
            for (const auto& item : items)
                if (item.name == name && fs::exists(blobs() / (item.blob + ".bin"))) ++recorded;
            EXPECT_EQ(in_place ? 0u : 1u, recorded);
        }
    }

    fs::path folder = home() / "watch";
    std::atomic<bool> locked{false};
    std::thread locker;
};

// ---- a burst overtaken -----------------------------------------------------

TEST(LockRoads, ALockOrAPanicAtEachMomentOfABurstEndsLockedAndKeepsEveryFile) {
    struct Case {
        const char* what;
        const char* moment;
        std::size_t placed_before;  // for "progress": the file in flight after these
        std::size_t left;           // sources still at their place
        bool stopped;               // a file noted as stopped
    } cases[] = {
        {"first file in flight", "progress", 0, 4, true},
        {"a file in flight after the others' placements", "progress", 3, 1, true},
        {"during the record", "batch.recording", 0, 0, false},
        {"during the wipe", "wipe.overwritten", 0, 0, false},
    };
    for (const auto& c : cases)
        for (Raise how : {Raise::Lock, Raise::Panic}) {
            const bool panic = how == Raise::Panic;
            SCOPED_TRACE(std::string(c.what) + (panic ? ", panic" : ", lock"));
            LockRoads f;
            f.watch();
            f.fill_folder();
            std::atomic<std::size_t> placed{0};
            std::atomic<bool> fired{false};
            g_at = [&](std::string_view name) {
                if (name == "protect.blob-placed") ++placed;
                if (name != c.moment || (name == "progress" && placed != c.placed_before)) return;
                if (!fired.exchange(true)) f.raise(how);
            };
            test::ends_within(kLimit, "a burst overtaken", [&] { f.run_guard([&] { f.settle(); }); });
            g_at = nullptr;

            EXPECT_TRUE(fired);
            EXPECT_FALSE(f.unlocked());
            EXPECT_EQ(f.sources_left(), c.left);
            f.unlock();
            EXPECT_EQ(f.noted(panic ? app::kStoppedByPanicText : app::kStoppedByLockText), c.stopped);
            EXPECT_EQ(f.index().size(), std::size(kNames) - c.left);
            EXPECT_EQ(f.blob_files().size(), std::size(kNames) - c.left);
            f.expect_each_file_kept();
        }
}

// ---- other work during a burst ---------------------------------------------

// Work of the owner's that meets the burst while a file is in flight; the
// burst's files all end recorded, the other work as it would alone.
TEST(LockRoads, ASecondVaultsDeletionOrARestoreDuringABurst) {
    for (const bool restore : {false, true}) {
        SCOPED_TRACE(restore ? "restore" : "second vault deleted");
        LockRoads f;
        const fs::path earlier = f.home() / "plus-tôt.txt";
        std::ofstream(earlier) << "protégé avant la rafale";
        auto before = items::protect_paths(f.app, {earlier.string()}, app::require_unlocked(*f.state).value());
        ASSERT_TRUE(before.front().ok()) << before.front().error();
        const std::string earlier_id = before.front().value().item.id;
        f.watch();
        f.fill_folder();

        // Started on the guard's thread, joined on this one.
        std::mutex other_lock;
        std::thread other;
        std::optional<Result<std::uint64_t, std::string>> deleted;
        std::optional<Result<std::string, std::string>> restored;
        std::atomic<bool> fired{false};
        g_at = [&](std::string_view name) {
            if (name != "progress" || fired.exchange(true)) return;
            // The deletion waits for the burst's step; the restore does not.
            if (restore) {
                restored = items::restore_item(f.app, earlier_id, f.home().string());
            } else {
                std::lock_guard started(other_lock);
                other = std::thread([&] { deleted = auth::second_vault_delete(f.app, SecretString(kPassword)); });
            }
        };
        test::ends_within(kLimit, "work during a burst", [&] {
            f.run_guard([&] {
                f.settle();
                // Once the burst is over, a lock ends the run.
                until([&] { return f.sources_left() == 0; });
                if (std::lock_guard held(other_lock); other.joinable()) other.join();
                auth::lock_session(f.app, "manuel");
            });
        });
        g_at = nullptr;

        ASSERT_TRUE(fired);
        if (restore) {
            ASSERT_TRUE(restored && restored->ok()) << (restored ? restored->error() : "never ran");
            EXPECT_TRUE(fs::exists(earlier));
        } else {
            ASSERT_TRUE(deleted && deleted->ok()) << (deleted ? deleted->error() : "never ran");
            EXPECT_EQ(deleted->value(), 0u);
        }
        f.unlock();
        const auto items = f.index();
        EXPECT_EQ(items.size(), restore ? 4u : 5u);
        EXPECT_EQ(f.blob_files().size(), items.size());
        f.expect_each_file_kept();
    }
}

// ---- an unlock overtaken ---------------------------------------------------

// A locked program waits for the unlock; a lock or a panic during the unlock
// keeps it held, as only an open vault lets it go.
TEST(LockRoads, AnUnlockOvertakenEndsLockedAndKeepsTheLockedProgramsHeld) {
    struct Case {
        const char* what;
        const char* moment;
    } cases[] = {{"keys derived", "unlock.keys-derived"}, {"intruder photos imported", "intruder-import.opening"}};
    for (const auto& c : cases)
        for (Raise how : {Raise::Lock, Raise::Panic}) {
            SCOPED_TRACE(std::string(c.what) + (how == Raise::Panic ? ", panic" : ", lock"));
            LockRoads f;
            test::FakeProcesses procs;
            const applock::PendingAppLock held = f.lock_holding_a_program(procs);

            std::atomic<bool> fired{false};
            g_at = [&](std::string_view name) {
                if (name == c.moment && !fired.exchange(true)) f.raise(how);
            };
            std::string error;
            test::ends_within(kLimit, "an unlock overtaken", [&] {
                f.run_guard([&] {
                    auto r = auth::unlock(f.app, SecretString(kPassword));
                    if (!r) error = r.error();
                });
            });
            g_at = nullptr;

            EXPECT_TRUE(fired);
            f.expect_ended_locked_and_held(error, procs, held);
        }
}

// A lock that has only counted itself when the unlock ends (its session
// not yet closed): the unlock still ends locked and lets no program go.
TEST(LockRoads, AnUnlockEndsLockedWhenALockHasOnlyCountedItself) {
    LockRoads f;
    test::FakeProcesses procs;
    const applock::PendingAppLock held = f.lock_holding_a_program(procs);

    std::atomic<bool> counted{false}, unlock_ended{false};
    g_at = [&](std::string_view name) {
        if (name == "intruder-import.opening" && !f.locker.joinable()) {
            f.locker = std::thread([&] { auth::lock_session(f.app, "manuel"); });
            counted.wait(false);
        } else if (name == "lock.counted" && !counted) {
            counted = true;
            counted.notify_all();
            unlock_ended.wait(false);
        }
    };
    std::string error = "ouvert";
    test::ends_within(kLimit, "an unlock overtaken by a lock counted", [&] {
        auto r = auth::unlock(f.app, SecretString(kPassword));
        if (!r) error = r.error();
        unlock_ended = true;
        unlock_ended.notify_all();
        f.locker.join();
    });
    g_at = nullptr;

    EXPECT_TRUE(counted);
    f.expect_ended_locked_and_held(error, procs, held);
}

// ---- the alarm -------------------------------------------------------------

// The alarm acts on a raised flag at once: with a tick of an hour, the lock
// still comes (a polling alarm would hold the test up to the watchdog).
TEST(LockRoads, TheAlarmActsOnARaisedFlagWithoutWaitingForATick) {
    LockRoads f;
    for (const bool panic : {true, false}) {
        SCOPED_TRACE(panic ? "panic" : "session locked");
        f.unlock();
        f.locked = false;
        test::ends_within(kLimit, "the alarm", [&] {
            std::jthread guard([&](std::stop_token stop) { guard::Guard(f.app, std::chrono::hours(1)).run(stop); });
            panic ? panic::raise_panic() : panic::raise_session_lock();
            f.locked.wait(false);
        });
        EXPECT_FALSE(f.unlocked());
    }
}

// ---- quitting ----------------------------------------------------------------

// Quitting joins the guard: a watched file in flight stops as at a lock, its
// temporary goes and its source stays. Nothing is journalled: the next start
// takes the file, and its unlock shows no failure.
using Quitting = test::CoreFixture;

TEST_F(Quitting, StopsAWatchedFileInFlight) {
    create_vault();
    const fs::path folder = dir / "home" / "watch";
    fs::create_directories(folder);
    {
        std::ofstream out(folder / "gros.bin", std::ios::binary);
        const std::string piece(kMiB, 'q');
        for (std::size_t done = 0; done < kFileSize; done += kMiB) out.write(piece.data(), kMiB);
    }
    core->state().session.lock()->config->features.watched_folders = {folder.string()};

    std::atomic<bool> in_flight{false};
    g_at = [&](std::string_view name) {
        if (name != "protect.encrypted" || in_flight) return;
        in_flight = true;
        in_flight.notify_all();
        // Held here until quitting reaches the work in flight.
        until([] { return !app::interrupted().empty(); });
    };
    test_point::set_hook(&at_point);
    ASSERT_TRUE(core->setup([] { return Status{}; }));
    test::ends_within(kLimit, "quitting", [&] {
        until([&] { return core->state().applock_cache.lock()->watch_pending.size() == 1; });
        clock.advance(2);
        in_flight.wait(false);
        core->shutdown();
    });
    test_point::set_hook(nullptr);
    g_at = nullptr;

    std::error_code ec;
    EXPECT_EQ(fs::file_size(folder / "gros.bin", ec), kFileSize);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(core->state().store.blobs_dir, ec)) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{});
    for (const auto& n : core->state().throttle.load().pending) ADD_FAILURE() << "pended: " << n.detail;

    core.reset();
    start(crypto::kTestKdf);
    auto r = call("unlock", {{"password", kVaultPassword}});
    ASSERT_TRUE(r.ok()) << r.error();
    for (const auto& e : journal())
        EXPECT_TRUE(e.kind != "fail" && e.detail.find("Surveillance") == std::string::npos) << e.detail;
    EXPECT_EQ(failures(), 0u);
}

}  // namespace
}  // namespace qm
