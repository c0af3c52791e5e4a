// The guard thread's passes, the app lock and the watched folders, driven one
// pass at a time on the manual clock.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "app/app.hpp"
#include "app/runtime.hpp"
#include "applock/holds.hpp"
#include "applock/program_file.hpp"
#include "auth/lock.hpp"
#include "commands/args.hpp"
#include "commands/cmd_applock.hpp"
#include "common/test_point.hpp"
#include "crypto/encoding.hpp"
#include "crypto/seal.hpp"
#include "guard/guard.hpp"
#include "items/vault_check.hpp"
#include "platform/random.hpp"
#include "store/kept_file.hpp"
#include "store/vault_file.hpp"
#include "ops/recovery_scan.hpp"
#include "panic/hotkey.hpp"
#include "support/child.hpp"
#include "support/fake_processes.hpp"
#include "support/file_text.hpp"
#include "support/small_fs.hpp"
#include "support/open_vault.hpp"
#include "support/unlocked_app.hpp"
#include "support/watchdog.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::Child;
using test::FakeProcesses;

// Window seam that counts how often the main window is shown and hidden, so tests can check
// whether a pass raised the window for an app-lock alert or hid it on a lock. The title, tooltip
// and taskbar calls are accepted and dropped.
class RecordingWindow final : public app::WindowSeam {
public:
    void show_main_window() override { ++shown; }
    void hide_main_window() override { ++hidden; }
    void set_title(const std::string&) override {}
    void set_tray_tooltip(const std::string&) override {}
    void set_skip_taskbar(bool) override {}
    // Atomic counters, so they can be read from the test thread whichever thread made the seam
    // call.
    std::atomic<int> shown{0}, hidden{0};
};

// Clears the app-lock state and both panic flags, which are process-wide rather than per fixture.
// Each fixture calls this on entry and on exit. Otherwise a pending request, an allowance or a
// raised flag left by one test would be acted on by the first pass of the next test.
void reset_app_lock_state() {
    auto& st = applock::app_lock_state();
    st.pending.lock()->reset();
    st.allowance.lock()->reset();
    st.seen.lock()->clear();
    st.suspended.lock()->clear();
    panic::panic_requested() = false;
    panic::session_lock_seen() = false;
}

// Builds host seams in which only the window is set, then lets complete_seams fill in the others.
app::HostSeams seams_with(std::shared_ptr<RecordingWindow> window) {
    auto seams = std::make_shared<app::HostSeams>();
    seams->window = std::move(window);
    return app::complete_seams(seams);
}

// Truncates and writes in binary. The temporary stream is closed at the end of the statement, so
// the file is complete before the next line reads it.
void write_file(const fs::path& p, std::string_view text) {
    std::ofstream(p, std::ios::binary) << text;
}

// An open vault with an App and a Guard built over it. The members are initialized in declaration
// order: app needs runtime, events, window and the base's state and clock, and guard needs app, so
// reordering these fields would hand a member an object that is not yet built.
struct GuardFixture : test::OpenVault {
    GuardFixture() { reset_app_lock_state(); }
    // Shuts the runtime down first, then detaches the process table, because tests install fake
    // tables that are locals of the test body. The global app-lock state is cleared last.
    ~GuardFixture() {
        runtime.shutdown();
        applock::set_process_table(nullptr);
        reset_app_lock_state();
    }

    // Writes the features both to the vault's configuration and to the live session's
    // configuration, so both views agree on what is locked or watched.
    void set_features(const vault::FeatureSettings& f) {
        vault.config.features = f;
        state->session.lock()->config->features = f;
    }
    // The vault counts as unlocked exactly when the session holds a key.
    bool unlocked() { return state->session.lock()->session_key.has_value(); }
    // Event names in emission order, with the payloads dropped, for comparing whole sequences.
    std::vector<std::string> event_names() const {
        std::vector<std::string> out;
        for (auto& [name, payload] : events->events()) out.push_back(name);
        return out;
    }
    // Runs the app-lock allow command with an empty JSON object as arguments, the same path a
    // front-end request takes.
    app::CommandResult allow() {
        commands::Args a("test", nlohmann::json::object());
        return commands::cmd_app_lock_allow(app, a);
    }
    // True only when one journal entry matches both the kind and the detail exactly.
    bool journal_has(std::string_view kind, std::string_view detail) {
        for (const auto& e : journal())
            if (e.kind == kind && e.detail == detail) return true;
        return false;
    }

    app::Runtime runtime{1};
    std::shared_ptr<test::RecordingSink> events = std::make_shared<test::RecordingSink>();
    std::shared_ptr<RecordingWindow> window = std::make_shared<RecordingWindow>();
    app::App app{*state, runtime, events, seams_with(window), clock};
    guard::Guard guard{app};
};

// ---- the pass ----------------------------------------------------------------

TEST(GuardPass, PanicLocksEmitsAndHidesAndDropsASessionLockOfTheSamePass) {
    GuardFixture f;
    panic::panic_requested() = true;
    panic::session_lock_seen() = true;
    f.guard.pass();
    EXPECT_FALSE(f.unlocked());
    EXPECT_EQ(f.window->hidden, 1);
    EXPECT_EQ(f.event_names(), (std::vector<std::string>{"qm-panic", "qm-locked"}));
    EXPECT_FALSE(panic::session_lock_seen());
    f.guard.pass();  // the dropped session lock does nothing more
    EXPECT_EQ(f.window->hidden, 1);
    EXPECT_EQ(f.guard.passes(), 2u);
}

TEST(GuardPass, SessionLockFollowsTheOption) {
    // A fresh fixture for each option value, because the session-lock flag is global and would
    // otherwise carry over. With the option on the vault locks and the window hides. With it off
    // nothing happens. In neither case is a panic event emitted.
    for (bool option : {true, false}) {
        GuardFixture f;
        auto fs = vault::default_feature_settings();
        fs.panic_on_session_lock = option;
        f.set_features(fs);
        panic::session_lock_seen() = true;
        f.guard.pass();
        EXPECT_EQ(f.unlocked(), !option) << option;
        EXPECT_EQ(f.window->hidden, option ? 1 : 0);
        for (const auto& name : f.event_names()) EXPECT_NE(name, "qm-panic");
    }
}

TEST(GuardPass, SessionLockBeforeAnyVaultWasSeenLocks) {
    // The test expects a session lock to lock and hide even though the guard never held a
    // configuration. In that case it behaves as if the panic-on-session-lock option were on.
    GuardFixture f;
    f.lock();  // no configuration has been held by the guard yet
    f.state->session.lock()->session_key = f.vault.master;  // still counts as open for the lock's journal
    panic::session_lock_seen() = true;
    f.guard.pass();
    EXPECT_FALSE(f.unlocked());
    EXPECT_EQ(f.window->hidden, 1);
}

TEST(GuardPass, KeepsTheLastSettingsAfterALockSoLockedProgramsStayLocked) {
    // The guard's first pass, taken while open, keeps a copy of the features. After the lock, that
    // copy alone decides that pid 4242 runs a locked program. Once the program is suspended (true
    // in the call list), a pending request names it, the window is raised, and an app-lock event
    // carries the display name. Each further pass raises the window again while the request waits.
    GuardFixture f;
    FakeProcesses procs;
    applock::set_process_table(&procs);
    const fs::path prog = f.dir / "prog";
    write_file(prog, "program");
    auto fs = vault::default_feature_settings();
    fs.locked_apps = {{prog.string(), applock::program_digest(prog).value(), "Prog"}};
    f.set_features(fs);
    f.guard.pass();  // the guard takes its copy while open
    f.lock();
    procs.table = {{4242, prog}};
    f.guard.pass();
    ASSERT_EQ(procs.calls, (std::vector<std::pair<std::uint32_t, bool>>{{4242, true}}));
    EXPECT_EQ(applock::peek_pending_app_lock()->pid, 4242u);
    EXPECT_EQ(f.window->shown, 1);
    EXPECT_EQ(f.events->events().back(), (std::pair<std::string, nlohmann::ordered_json>{"qm-app-lock", "Prog"}));
    f.guard.pass();  // the alert repeats while the request waits
    EXPECT_EQ(f.window->shown, 2);
}

TEST(GuardPass, WatchedFoldersAreScannedOnOddPassesOnly) {
    // Folders are scanned only on odd-numbered passes. Pass 0 leaves nothing pending; pass 1 finds
    // a.txt. The file stays pending rather than being taken, because the clock has not moved the
    // two seconds a file must stay unchanged.
    GuardFixture f;
    const fs::path folder = f.dir / "watch";
    fs::create_directories(folder);
    write_file(folder / "a.txt", "a");
    auto fs = vault::default_feature_settings();
    fs.watched_folders = {folder.string()};
    f.set_features(fs);
    f.guard.pass();  // pass 0
    EXPECT_TRUE(f.state->applock_cache.lock()->watch_pending.empty());
    f.guard.pass();  // pass 1
    EXPECT_EQ(f.state->applock_cache.lock()->watch_pending.size(), 1u);
}

// ---- the app lock ----------------------------------------------------------

// The pair that names a running process.
platform::ProcessId id_of(const Child& child) {
    // The start time comes from the real process table. value() throws if the child has already
    // gone, which would fail the test rather than build an id with no start.
    const auto pid = static_cast<std::uint32_t>(child.pid);
    return {pid, platform::system_process_table().facts(pid).value().start};
}

TEST(AppLock, ACopyOfSleepIsFrozenUntilAllowed) {
    // A real copy of /bin/sleep, locked with its digest, so the real process table and real
    // signals are used. One pass should stop the child (state T), record a request with path,
    // name, pid and start, write the same id to the frozen list, lock the vault, raise the window,
    // and emit locked before app-lock.
    GuardFixture f;
    const fs::path prog = f.dir / "bin" / "sleeper";
    fs::create_directories(prog.parent_path());
    fs::copy_file("/bin/sleep", prog);
    auto fs = vault::default_feature_settings();
    fs.locked_apps = {{prog.string(), applock::program_digest(prog).value(), "Dormeur"}};
    f.set_features(fs);
    Child child({prog.string(), "60"});
    ASSERT_GT(child.pid, 0);

    f.guard.pass();
    ASSERT_TRUE(child.reaches_state('T'));
    const auto pending = applock::peek_pending_app_lock();
    ASSERT_TRUE(pending);
    const auto id = id_of(child);
    EXPECT_EQ(*pending, (applock::PendingAppLock{prog.string(), "Dormeur", id.pid, id.start}));
    EXPECT_EQ(applock::load_frozen_apps(f.state->data_dir), std::vector<platform::ProcessId>{id});
    EXPECT_FALSE(f.unlocked());
    EXPECT_EQ(f.window->shown, 1);
    EXPECT_EQ(f.event_names(), (std::vector<std::string>{"qm-locked", "qm-app-lock"}));
    EXPECT_TRUE(f.journal_has("lock", "Verrouillé (application verrouillée)"));

    // Allowing is refused while the vault is locked, and the request stays. After unlock the same
    // command answers null, resumes the child to sleeping (S), clears the request, journals the
    // allowance and deletes the frozen-apps file.
    EXPECT_EQ(f.allow().error(), app::kVaultLockedFirstText);
    EXPECT_TRUE(applock::peek_pending_app_lock());
    f.unlock();
    EXPECT_TRUE(f.allow().value().is_null());
    EXPECT_TRUE(child.reaches_state('S'));
    EXPECT_FALSE(applock::peek_pending_app_lock());
    EXPECT_TRUE(f.journal_has("unlock", "Application autorisée : Dormeur"));
    EXPECT_FALSE(fs::exists(f.state->data_dir / applock::kFrozenAppsFile));
}

TEST(AppLock, ProgramsChosenThroughALinkAndScriptsAreFrozen) {
    // Each case locks one entry under bin/ and starts one command line. Links must be resolved to
    // the program they name, and scripts must be caught whether the kernel, a link or a hand-run
    // shell starts them. A shell that only carries the script's path as $0 data is not running it,
    // and is not frozen.
    struct Case {
        const char* what;
        const char* entry;  // under bin/
        std::vector<std::string> argv;  // "@" stands for the bin folder
        bool frozen;
    } cases[] = {
        {"a program chosen through a link, started by its own name", "lien", {"@/sleeper", "60"}, true},
        {"a program chosen through a link, started through it", "lien", {"@/lien", "60"}, true},
        {"a script started by the kernel", "outil", {"@/outil"}, true},
        {"a script started through a link to it", "outil", {"@/outil-lien"}, true},
        {"a script run by hand", "outil", {"/bin/sh", "@/outil"}, true},
        {"a shell given the script's name as data", "outil", {"/bin/sh", "-c", "sleep 60; true", "@/outil"}, false},
    };
    // A fresh fixture per case, since the global app-lock state and the frozen list would
    // otherwise carry over between cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GuardFixture f;
        const fs::path bin = f.dir / "bin";
        fs::create_directories(bin);
        fs::copy_file("/bin/sleep", bin / "sleeper");
        fs::create_symlink(bin / "sleeper", bin / "lien");
        write_file(bin / "outil", "#!/bin/sh\nsleep 60\n");
        // Owner read, write and execute, so the kernel will run the script through its #! line.
        fs::permissions(bin / "outil", fs::perms::owner_all);
        // A relative target, resolved against bin/, so the link works wherever the test folder
        // lies.
        fs::create_symlink("outil", bin / "outil-lien");
        const fs::path entry = bin / c.entry;
        auto fs = vault::default_feature_settings();
        fs.locked_apps = {{entry.string(), applock::program_digest(entry).value(), "Outil"}};
        f.set_features(fs);
        std::vector<std::string> argv = c.argv;
        for (auto& a : argv)
            if (a.front() == '@') a = bin.string() + a.substr(1);
        Child child(argv);
        ASSERT_GT(child.pid, 0);
        // Once the kernel has started the program, which a script shows as
        // its interpreter and a link as the file it names, and laid out its
        // arguments (the image shows first).
        const fs::path runs = c.argv[0] == "/bin/sh" || std::string(c.entry) == "outil" ? fs::canonical("/bin/sh")
                                                                                         : bin / "sleeper";
        const fs::path exe = "/proc/" + std::to_string(child.pid) + "/exe";
        const auto pid = static_cast<std::uint32_t>(child.pid);
        // Waits up to 500 × 10 ms = 5 s for the image and the argument list to appear. A pass run
        // earlier could see the forked test binary or an empty argument list, and would decide
        // nothing about the case.
        for (int i = 0; i < 500 && (fs::read_symlink(exe) != runs ||
                                    platform::system_process_table().arguments(pid).empty());
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));

        f.guard.pass();
        // A frozen case must leave a pending request and a stopped child. The data-only case must
        // leave neither.
        EXPECT_EQ(applock::peek_pending_app_lock().has_value(), c.frozen);
        if (c.frozen) {
            EXPECT_TRUE(child.reaches_state('T'));
        } else {
            EXPECT_NE(child.state(), 'T');
        }
    }
}

// The fixtures serve plain tests too; TEST_F needs them as a gtest Test.
template <class F>
struct AsTest : ::testing::Test, F {};

// Base for tests on a fake process table. A file at dir/prog holding "program" is locked by its
// digest, and the tests list pids against that path. The members below are built before this body
// runs, so procs and prog are ready here.
struct FakeAppLockBase : GuardFixture {
    FakeAppLockBase() {
        applock::set_process_table(&procs);
        write_file(prog, "program");
        auto fs = vault::default_feature_settings();
        fs.locked_apps = {{prog.string(), applock::program_digest(prog).value(), "Prog"}};
        set_features(fs);
    }
    // Pids the fake table currently holds as suspended.
    std::vector<std::uint32_t> suspended_now() const { return procs.suspended_now(); }
    // Ids read back from the frozen-apps file in the data folder.
    std::vector<platform::ProcessId> on_disk() const { return applock::load_frozen_apps(state->data_dir); }
    FakeProcesses procs;
    fs::path prog = dir / "prog";
};
using FakeAppLock = AsTest<FakeAppLockBase>;

TEST_F(FakeAppLock, NeverFreezesItselfNorAProcessItDescendsFrom) {
    // A locked interpreter that started us, and its parent, run the locked program too.
    const std::uint32_t self = platform::own_pid();
    // The entries read as pid, path, start and parent. Our own process descends from 500, and 500
    // from 400, so all three are ancestors and stay running. 600 is a sibling under 400 and is the
    // only one frozen, requested and written to disk. After unlock, release resumes it, and missed
    // stays empty because each resume found its process.
    procs.table = {{self, prog, 9, 500}, {400, prog, 9, 1}, {500, prog, 9, 400}, {600, prog, 9, 400}};
    guard.pass();
    EXPECT_EQ(suspended_now(), std::vector<std::uint32_t>{600});
    EXPECT_EQ(applock::peek_pending_app_lock()->pid, 600u);
    EXPECT_EQ(on_disk(), (std::vector<platform::ProcessId>{{600, 9}}));
    unlock();
    applock::release_app_locks(app);
    EXPECT_TRUE(suspended_now().empty());
    EXPECT_TRUE(procs.missed.empty());
}

TEST_F(FakeAppLock, AProcessThatTurnsIntoTheLockedProgramIsExaminedAgain) {
    // The same pid is listed first as a shell and then as the locked program. The test expects the
    // second pass to examine it again, so a pid seen once is not taken as settled.
    procs.table = {{100, "/bin/sh"}};
    guard.pass();
    procs.table = {{100, prog}};  // exec keeps the pid
    guard.pass();
    EXPECT_EQ(suspended_now(), std::vector<std::uint32_t>{100});
}

TEST_F(FakeAppLock, AnInterpreterSeenBeforeItsArgumentsIsLookedAtAgain) {
    const fs::path script = dir / "outil";
    write_file(script, "#!/bin/sh\nexit 0\n");
    auto fs = vault::default_feature_settings();
    fs.locked_apps = {{script.string(), applock::program_digest(script).value(), "Outil"}};
    set_features(fs);
    const fs::path sh = fs::canonical("/bin/sh");
    // With the arguments still empty, the shell cannot be tied to the script, so the first pass
    // leaves it alone. The second pass, with the script in argv, freezes it.
    procs.table = {{100, sh, 1, 1, {}}};  // half-way through exec: the image shows, the arguments not yet
    guard.pass();
    EXPECT_TRUE(procs.calls.empty());
    procs.table = {{100, sh, 1, 1, {"/bin/sh", script.string()}}};
    guard.pass();
    EXPECT_EQ(suspended_now(), std::vector<std::uint32_t>{100});
}

TEST_F(FakeAppLock, AnAllowedProcessIsSparedForTwoMinutes) {
    // The allowance timeline. Freeze 100, unlock and allow. After an empty pass the guard forgets
    // 100, and at +119 s it reappears but is spared. Another empty pass, then one more second: 119
    // + 1 = 120 s, and the same process is frozen again. The allowance holds only strictly below
    // 120 s.
    procs.table = {{100, prog}};
    guard.pass();
    unlock();
    ASSERT_TRUE(allow().ok());
    procs.table.clear();  // a pass that lists nothing forgets what it saw
    guard.pass();
    procs.table = {{100, prog}};
    clock.advance(119);
    guard.pass();
    EXPECT_TRUE(suspended_now().empty());
    EXPECT_TRUE(unlocked());

    procs.table.clear();
    guard.pass();
    procs.table = {{100, prog}};
    clock.advance(1);  // 120 s: the allowance is over
    guard.pass();
    EXPECT_EQ(suspended_now(), std::vector<std::uint32_t>{100});
}

TEST_F(FakeAppLock, TheAllowanceSparesThatProcessNotItsPid) {
    // The allowance is bound to pid 100 with start 7. The process listed later under pid 100 has
    // start 8, so it is frozen even though only 10 s have passed.
    procs.table = {{100, prog, 7}};
    guard.pass();
    unlock();
    ASSERT_TRUE(allow().ok());
    procs.table.clear();  // it ends
    guard.pass();
    procs.table = {{100, prog, 8}};  // another process under the same pid, within the two minutes
    clock.advance(10);
    guard.pass();
    EXPECT_EQ(suspended_now(), std::vector<std::uint32_t>{100});
}

TEST_F(FakeAppLock, NothingPendingAllowsQuietly) {
    // With no request waiting, allowing answers null and adds no journal entry under the app-lock
    // method.
    EXPECT_TRUE(allow().value().is_null());
    for (const auto& e : journal()) EXPECT_NE(e.method, "applock");
}

TEST_F(FakeAppLock, EveryFrozenProcessIsThawedAtTheNextAllowanceAndTheRequestSurvivesOtherLocks) {
    // The second catch, made while locked, replaces the request (pid 200), but both processes stay
    // suspended and on disk with the default start 1. A panic lock later leaves the request in
    // place. Release after the next unlock resumes both, journals one "autorisée" for the request
    // and one "reprise" for the other, and empties the file.
    procs.table = {{100, prog}};
    guard.pass();
    procs.table = {{100, prog}, {200, prog}};  // caught while locked: replaces the request
    guard.pass();
    EXPECT_EQ(applock::peek_pending_app_lock()->pid, 200u);
    EXPECT_EQ(suspended_now(), (std::vector<std::uint32_t>{100, 200}));
    EXPECT_EQ(on_disk(), (std::vector<platform::ProcessId>{{100, 1}, {200, 1}}));
    unlock();
    panic::panic_requested() = true;  // a lock of another cause
    guard.pass();
    EXPECT_EQ(applock::peek_pending_app_lock()->pid, 200u);
    unlock();
    applock::release_app_locks(app);  // what every completed unlock does
    EXPECT_TRUE(suspended_now().empty());
    EXPECT_FALSE(applock::peek_pending_app_lock());
    EXPECT_TRUE(journal_has("unlock", "Application autorisée : Prog"));
    EXPECT_TRUE(journal_has("unlock", "Application reprise : Prog"));
    EXPECT_TRUE(on_disk().empty());
}

TEST_F(FakeAppLock, OnlyTheProcessThatWasFrozenIsResumed) {
    // Both are frozen on the first pass. The second pass changes nothing, because each is already
    // held.
    procs.table = {{100, prog, 7}, {200, prog, 3}};
    guard.pass();
    guard.pass();
    ASSERT_EQ(suspended_now(), (std::vector<std::uint32_t>{100, 200}));
    // Both ended; their pids went to processes their user had stopped.
    procs.table = {{100, "/usr/bin/make", 9}, {200, "/usr/bin/top", 4}};
    unlock();
    applock::release_app_locks(app);
    EXPECT_EQ(suspended_now(), (std::vector<std::uint32_t>{100, 200})) << "no signal reached the newcomers";
    EXPECT_EQ(procs.missed, (std::vector<std::pair<platform::ProcessId, bool>>{{{200, 3}, false}, {{100, 7}, false}}));
    EXPECT_FALSE(journal_has("unlock", "Application reprise : Prog"));
    EXPECT_TRUE(on_disk().empty());
}

TEST_F(FakeAppLock, AProcessThatCannotBeFrozenRaisesNoAlert) {
    procs.table = {{100, prog, 7}};
    // Delegates everything to the fake table except suspending, which always fails, as when a
    // process ends between being listed and being stopped. The test expects no request, no lock,
    // no window and nothing written to the frozen list.
    struct Vanishing final : platform::ProcessTable {
        FakeProcesses& inner;
        explicit Vanishing(FakeProcesses& p) : inner(p) {}
        std::vector<platform::ProcessEntry> list() override { return inner.list(); }
        std::optional<platform::ProcessFacts> facts(std::uint32_t pid) override { return inner.facts(pid); }
        std::vector<std::string> arguments(std::uint32_t pid) override { return inner.arguments(pid); }
        std::optional<fs::path> working_dir(std::uint32_t pid) override { return inner.working_dir(pid); }
        bool set_suspended(const platform::ProcessId&, bool) override { return false; }
    } gone(procs);
    applock::set_process_table(&gone);
    guard.pass();
    EXPECT_FALSE(applock::peek_pending_app_lock());
    EXPECT_TRUE(unlocked());
    EXPECT_EQ(window->shown, 0);
    EXPECT_TRUE(on_disk().empty());
}

TEST_F(FakeAppLock, AnUpdatedProgramAtTheLockedPathRunsOn) {
    // The file at the locked path no longer matches the stored digest, so the process running it
    // is left alone and the vault stays open.
    write_file(prog, "program, newer");
    procs.table = {{100, prog}};
    guard.pass();
    EXPECT_TRUE(procs.calls.empty());
    EXPECT_TRUE(unlocked());
}

TEST_F(FakeAppLock, APipeInTheProgramsPlaceIsNeverWaitedOn) {
    // A FIFO at the program path would block a plain open for reading until a writer came.
    // finishes_within allows the pass 10 s. The second callback opens the write end without
    // blocking, which frees a reader stuck in open so the test can always end. The pass must
    // finish in time and suspend nothing.
    fs::remove(prog);
    ASSERT_EQ(::mkfifo(prog.c_str(), 0600), 0);
    procs.table = {{100, prog}};
    const bool in_time = test::finishes_within(
        std::chrono::seconds(10), [&] { guard.pass(); },
        [&] {
            const int fd = ::open(prog.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        });
    EXPECT_TRUE(in_time);
    EXPECT_TRUE(procs.calls.empty());
}

TEST_F(FakeAppLock, AStartHoldsWhatAKilledRunLeftFrozenAndTheNextUnlockLetsItGo) {
    // 100 is still stopped where the killed run froze it; 200's pid names
    // another start now; 300 is gone; 400 was woken by someone since.
    procs.table = {{100, prog, 7, 1, {}, {}, true}, {200, "/usr/bin/make", 4, 1, {}, {}, true}, {400, "/usr/bin/top", 5}};
    const fs::path file = state->data_dir / applock::kFrozenAppsFile;
    write_file(file,
               R"([{"pid":100,"startTime":7},{"pid":200,"startTime":3},{"pid":300,"startTime":1},)"
               R"({"pid":400,"startTime":5}])");
    lock();  // a run starts locked
    applock::resume_after_restart(app);
    EXPECT_TRUE(procs.calls.empty()) << "nothing thawed, nothing frozen";
    EXPECT_TRUE(procs.facts(100)->stopped);
    EXPECT_EQ(on_disk(), (std::vector<platform::ProcessId>{{100, 7}}));

    // Release after unlock resumes 100 once. The journal line names it "prog", the file name of
    // its path, since the saved list holds no display name. The two guard passes that follow send
    // no further signal and leave the vault open.
    unlock();
    applock::release_app_locks(app);  // what every completed unlock does
    EXPECT_EQ(procs.calls, (std::vector<std::pair<std::uint32_t, bool>>{{100, false}}));
    EXPECT_TRUE(journal_has("unlock", "Application reprise : prog"));
    EXPECT_TRUE(on_disk().empty());
    // The guard, which now knows the locked programs, does not catch it again.
    guard.pass();
    guard.pass();
    EXPECT_TRUE(unlocked());
    EXPECT_EQ(procs.calls.size(), 1u);
    EXPECT_FALSE(applock::peek_pending_app_lock());
}

TEST_F(FakeAppLock, AProgramThatCannotBeRecordedIsNotFrozenAndTheJournalSaysWhy) {
    const fs::path file = state->data_dir / applock::kFrozenAppsFile;
    // A non-empty folder stands where the frozen list is written, so recording fails. The test
    // expects no suspend and no request, yet the vault still locks, without raising the window.
    fs::create_directory(file);
    write_file(file / "x", "");
    procs.table = {{100, prog}};
    guard.pass();
    EXPECT_TRUE(procs.calls.empty());
    EXPECT_FALSE(applock::peek_pending_app_lock());
    EXPECT_FALSE(unlocked()) << "the vault locks as for any locked program";
    EXPECT_EQ(window->shown, 0);

    // Once unlocked, the journal holds a failure under the app-lock method naming the program and
    // the file. The next pass must not lock again, so the failure is acted on once and not at
    // every pass.
    unlock();
    const auto entries = journal();
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const store::Entry& e) {
        return e.kind == "fail" && e.method == "applock" &&
               e.detail.starts_with("Application verrouillée non suspendue : Prog (") &&
               e.detail.find("« frozen_apps.json »") != std::string::npos;
    }));
    guard.pass();
    EXPECT_TRUE(unlocked()) << "noted once, not at every pass";
    EXPECT_TRUE(procs.calls.empty());
}

TEST_F(FakeAppLock, ADamagedFrozenListIsForgottenWithoutWaiting) {
    // Each case puts something at the frozen-list path that a careless reader could block on, read
    // without end, or fail to parse. resume_after_restart gets 10 s, with the same non-blocking
    // writer to free a blocked open, and must neither resume nor suspend anything.
    procs.table = {{100, prog, 7}};
    const fs::path file = state->data_dir / applock::kFrozenAppsFile;
    struct Case {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
        {"a link to an endless device", [&] { fs::create_symlink("/dev/zero", file); }},
        {"a list larger than any we write",
         [&] {
             // The spaces alone are kMaxFrozenFileBytes long, so the whole file exceeds the limit
             // by the entry and the closing bracket, even though the content is valid JSON.
             write_file(file, R"([{"pid":100,"startTime":7})" + std::string(applock::kMaxFrozenFileBytes, ' ') + "]");
         }},
        {"not JSON", [&] { write_file(file, "pid 100"); }},
        {"a folder", [&] { fs::create_directory(file); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        procs.calls.clear();
        c.make();
        const bool in_time = test::finishes_within(
            std::chrono::seconds(10), [&] { applock::resume_after_restart(app); },
            [&] {
                const int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) ::close(fd);
            });
        EXPECT_TRUE(in_time);
        EXPECT_TRUE(procs.calls.empty());
        // remove_all with an error code, so cleanup never throws whatever the case left behind.
        std::error_code ec;
        fs::remove_all(file, ec);
    }
}

// ---- watched folders -------------------------------------------------------

TEST(WatchNames, HiddenPartialAndSystemFilesAreIgnored) {
    // The cases show that matching ignores case (a.TMP, DESKTOP.INI) and looks only at the last
    // suffix (report.tmp.pdf is kept). Thumbs.db is ignored only as a whole name (thumbs.db.txt is
    // kept), a bare "tmp" with no dot is kept, and any leading dot hides the file.
    struct Case {
        const char* name;
        bool ignored;
    } cases[] = {
        {"report.pdf", false}, {"notes", false},      {".hidden", true},         {"a.TMP", true},
        {"x.part", true},      {"y.crdownload", true}, {"z.Download", true},     {"Thumbs.db", true},
        {"DESKTOP.INI", true}, {"thumbs.db.txt", false}, {"tmp", false},        {"report.tmp.pdf", false},
    };
    for (const auto& c : cases) EXPECT_EQ(guard::watch_name_ignored(c.name), c.ignored) << c.name;
}

// Each step also passes a folder that does not exist, so every scan checks that a missing folder
// does not stop the others.
struct WatchBase : GuardFixture {
    WatchBase() { fs::create_directories(folder); }
    void step() { guard::watch_folders_step(app, {folder.string(), (dir / "missing").string()}); }
    // A file counts as protected once it is gone from the watched folder.
    bool protected_away(const char* name) { return !fs::exists(folder / name); }
    fs::path folder = dir / "watch";
};
using Watch = AsTest<WatchBase>;

TEST_F(Watch, AFileLeftAloneForTwoSecondsIsProtectedAndIndexed) {
    // The timeline: seen at t=0, still there at t=1, taken at t=2. The partial download is
    // skipped, and the file in the subfolder is not touched because the scan stays at the top
    // level. The index ends with the one item, and the journal notes its automatic protection.
    write_file(folder / "report.pdf", "quarterly figures");
    write_file(folder / "report.pdf.crdownload", "partial");
    fs::create_directories(folder / "sub");
    write_file(folder / "sub" / "inner.txt", "inner");
    step();
    clock.advance(1);
    step();
    EXPECT_FALSE(protected_away("report.pdf"));
    clock.advance(1);
    step();
    EXPECT_TRUE(protected_away("report.pdf"));
    EXPECT_FALSE(protected_away("report.pdf.crdownload"));
    EXPECT_TRUE(fs::exists(folder / "sub" / "inner.txt"));
    const auto items = index();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].name, "report.pdf");
    EXPECT_TRUE(journal_has("protect", "Protection automatique (dossier surveillé) : report.pdf"));
}

TEST_F(Watch, AChangeRestartsTheWait) {
    const fs::path file = folder / "log.txt";
    write_file(file, "1");
    step();
    clock.advance(2);
    // At t=2 the modification time jumps 5 s ahead, so the file looks changed and its two-second
    // wait starts over. At t=4 it has been stable for 2 s and is taken.
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
    step();
    EXPECT_FALSE(protected_away("log.txt"));
    clock.advance(2);
    step();
    EXPECT_TRUE(protected_away("log.txt"));
}

TEST_F(Watch, BusyFilesWaitAsLongAsTheyAreHeld) {
    const fs::path held = folder / "held.txt";
    const fs::path readonly = folder / "readonly.txt";
    write_file(held, "held");
    write_file(readonly, "read only");
    fs::permissions(readonly, fs::perms::owner_read);
    {
        // The shell opens the file on fd 3 and then execs sleep, which inherits the descriptor.
        // The wait below runs until fd 3 exists and the image is sleep, so the holder is in its
        // final state before any step.
        Child holder({"/bin/sh", "-c", "exec 3<\"$0\"; exec sleep 60", held.string()});
        ASSERT_GT(holder.pid, 0);
        bool open = false;
        for (int i = 0; i < 500 && !open; ++i) {
            open = fs::exists("/proc/" + std::to_string(holder.pid) + "/fd/3") &&
                   fs::read_symlink("/proc/" + std::to_string(holder.pid) + "/exe").filename() == "sleep";
            if (!open) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(open);
        EXPECT_TRUE(guard::file_is_busy(held.string()));
        // Three steps 2 s apart, 6 s in all, and the held file is still not taken.
        for (int i = 0; i < 3; ++i) {
            step();
            clock.advance(2);
        }
        EXPECT_FALSE(protected_away("held.txt"));
    }
    // After the block ends the holder is gone and the file is free. The owner-read-only file is
    // still reported busy, so two steps later only held.txt has been taken.
    EXPECT_FALSE(guard::file_is_busy(held.string()));
    EXPECT_TRUE(guard::file_is_busy(readonly.string()));
    step();
    clock.advance(2);
    step();
    EXPECT_TRUE(protected_away("held.txt"));
    EXPECT_FALSE(protected_away("readonly.txt"));
}

TEST_F(Watch, ANameProtectedWithinTheHourWaitsForTheHour) {
    // a.txt is taken at t=2 and written again under the same name. Three steps over 6 s leave it
    // in place. Only after a 3600 s jump is it seen again, and taken 2 s later.
    write_file(folder / "a.txt", "first");
    step();
    clock.advance(2);
    step();
    ASSERT_TRUE(protected_away("a.txt"));
    write_file(folder / "a.txt", "second");
    for (int i = 0; i < 3; ++i) {
        clock.advance(2);
        step();
    }
    EXPECT_FALSE(protected_away("a.txt"));
    clock.advance(3600);
    step();
    clock.advance(2);
    step();
    EXPECT_TRUE(protected_away("a.txt"));
}

TEST_F(Watch, LockedVaultScansNothingAndAFailureIsJournalled) {
    // A file the protection refuses: it holds a recovery key.
    write_file(folder / "a.txt", "QUILLMERE-RECOVERY-KEY-DOCUMENT");
    lock();
    step();
    EXPECT_TRUE(state->applock_cache.lock()->watch_pending.empty());
    unlock();
    step();
    clock.advance(2);
    step();
    EXPECT_TRUE(journal_has("fail", std::string("Surveillance : ") + ops::kRecoveryDocumentText));
    EXPECT_EQ(state->applock_cache.lock()->watch_recent.size(), 1u);  // not tried again within the hour
}

// Files of a watched folder on a nearly full disk with the blobs: the burst
// goes in several steps, each ended early for space while its next file is
// in hand, and every file taken has its journal lines.
TEST_F(Watch, AStepEndedForSpaceJournalsTheFileInHand) {
    // 4 << 20 = 4 MiB per file. The small filesystem gets 3×4 + 4 + 2 = 18 MiB, and the random
    // contents keep each blob near its full size. Blobs are moved behind a link onto that
    // filesystem, and all three files are expected in the index with both journal lines each.
    constexpr std::size_t kFile = 4 << 20;
    test::SmallFs small(dir / "small", 3 * kFile + kFile + kFile / 2);
    if (!small.mounted()) GTEST_SKIP() << test::kNeedsMountText;
    test::move_behind_link(blobs(), dir / "small" / "blobs");
    const fs::path watched = dir / "small" / "watch";
    fs::create_directories(watched);
    for (int i = 0; i < 3; ++i) {
        std::string data(kFile, '\0');
        platform::random_bytes(data.data(), data.size());
        write_file(watched / ("f" + std::to_string(i)), data);
    }
    guard::watch_folders_step(app, {watched.string()});
    clock.advance(2);
    guard::watch_folders_step(app, {watched.string()});
    const auto items = index();
    EXPECT_EQ(items.size(), 3u);
    for (const auto& item : items) {
        EXPECT_FALSE(fs::exists(watched / item.name)) << item.name;
        EXPECT_TRUE(journal_has("protect", "Sécurisé : " + item.name)) << item.name;
        EXPECT_TRUE(journal_has("protect", "Protection automatique (dossier surveillé) : " + item.name)) << item.name;
    }
    // Removing a link deletes the link itself, not what it points to.
    fs::remove(blobs());
}

// ---- a burst of watched files ----------------------------------------------

// Raised by a test from inside the protect road, at a named instant.
std::function<void(std::string_view)> at_test_point;
// Told of each file whose blob the protect road has placed.
std::function<void()> at_blob_placed;

// Files arriving in a watched folder, and a guard that runs `after` once the
// blob of each file is in place.
struct BurstBase : GuardFixture {
    // Five files, f0.txt to f4.txt, each with distinct text, are written into the watched folder
    // by the constructor.
    static constexpr int kFiles = 5;
    // Sets the watched folder in the live features. The test-point hook forwards the blob-placed
    // point to at_blob_placed, which counts the file and runs after, and forwards every point to
    // at_test_point. The hook reads globals, so a test can change the behaviour without setting
    // the hook again.
    BurstBase() {
        fs::create_directories(folder);
        for (int i = 0; i < kFiles; ++i) write_file(folder / name(i), "contenu " + std::to_string(i));
        auto f = vault::default_feature_settings();
        f.watched_folders = {folder.string()};
        set_features(f);
        at_blob_placed = [this] {
            ++protections;
            if (after) after();
        };
        test_point::set_hook([](std::string_view point) {
            if (point == "protect.blob-placed" && at_blob_placed) at_blob_placed();
            if (at_test_point) at_test_point(point);
        });
    }
    // Clears the hook and both globals, because at_blob_placed captures this and must not outlive
    // the fixture into the next test.
    ~BurstBase() {
        test_point::set_hook(nullptr);
        at_test_point = nullptr;
        at_blob_placed = nullptr;
    }
    static std::string name(int i) { return "f" + std::to_string(i) + ".txt"; }

    // One scan sees the files, the next (two seconds on) takes them.
    void settle_and_scan(std::stop_token stop = {}) {
        // Folders are scanned only on odd passes. The watcher's passes 0 and 1 see the files, the
        // clock moves 2 s, pass 2 skips the folders, and pass 3 takes them with the given stop
        // token. A second call runs passes 4 to 7 the same way.
        watcher.pass();
        watcher.pass();
        clock.advance(2);
        watcher.pass();
        watcher.pass(stop);
    }
    int left_at_source() const {
        // How many of the five files are still in the watched folder.
        int n = 0;
        for (int i = 0; i < kFiles; ++i) n += fs::exists(folder / name(i)) ? 1 : 0;
        return n;
    }
    // Every item in the index has both its entries, and nothing else was taken.
    void expect_every_protection_journalled() {
        const auto items = index();
        // Items in the index must equal files gone from the folder, which holds because the index
        // starts empty.
        EXPECT_EQ(static_cast<int>(items.size()), kFiles - left_at_source());
        for (const auto& item : items) {
            EXPECT_TRUE(journal_has("protect", "Sécurisé : " + item.name)) << item.name;
            EXPECT_TRUE(journal_has("protect", "Protection automatique (dossier surveillé) : " + item.name))
                << item.name;
        }
    }

    // A program at a locked path, listed by `table`.
    fs::path lock_a_program(platform::ProcessTable& table) {
        // Installs the table and locks dir/prog. It starts from the current features, so the
        // watched folder set by the constructor stays watched.
        applock::set_process_table(&table);
        const fs::path prog = dir / "prog";
        write_file(prog, "program");
        auto f = vault.config.features;
        f.locked_apps = {{prog.string(), applock::program_digest(prog).value(), "Prog"}};
        set_features(f);
        return prog;
    }

    fs::path folder = dir / "watch";
    int protections = 0;
    std::function<void()> after;
    // A second guard over the same app, used by the burst tests in place of the base fixture's
    // guard.
    guard::Guard watcher{app};
};
using Burst = AsTest<BurstBase>;

// Whatever stops the batch in the middle of the first file: that file is
// finished and journalled, the others stay at their source and are taken
// after the next unlock.
TEST(BurstBatch, ALockInTheMiddleOfAFileEndsTheBatchAfterIt) {
    // Each case raises a stop once, just after the first file's blob is placed and before anything
    // is recorded. When it stops, exactly one file is protected and four stay. With the option
    // off, a session lock does nothing, so all five are taken. Both panic flags must end cleared
    // in every case.
    struct Case {
        const char* what;
        std::function<void(BurstBase&)> raise;
        bool option = true;  // panic on session lock
        bool stops = true;
        bool unlocked_after = false;
    } cases[] = {
        {"panic", [](BurstBase&) { panic::panic_requested() = true; }},
        {"session lock", [](BurstBase&) { panic::session_lock_seen() = true; }},
        {"session lock, option off", [](BurstBase&) { panic::session_lock_seen() = true; }, false, false, true},
        {"lock command", [](BurstBase& b) { auth::lock_session(b.app, "manuel"); }},
        {"lock then unlock at once",
         [](BurstBase& b) {
             auth::lock_session(b.app, "manuel");
             b.unlock();
         },
         true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BurstBase b;
        auto f = b.vault.config.features;
        f.panic_on_session_lock = c.option;
        b.set_features(f);
        // done starts false inside the lambda, so the raise happens once per fixture even though
        // every blob fires the point.
        at_test_point = [&, done = false](std::string_view point) mutable {
            if (point != "protect.blob-placed" || done) return;
            done = true;  // the first file's blob placed, nothing recorded yet
            c.raise(b);
        };
        b.settle_and_scan();
        EXPECT_EQ(b.protections, c.stops ? 1 : BurstBase::kFiles);
        EXPECT_EQ(b.left_at_source(), c.stops ? BurstBase::kFiles - 1 : 0);
        EXPECT_EQ(b.unlocked(), c.unlocked_after);
        EXPECT_FALSE(panic::panic_requested());
        EXPECT_FALSE(panic::session_lock_seen());
        b.expect_every_protection_journalled();
        if (!c.stops) continue;

        // The files left behind are taken after unlock by a fresh pair of scans.
        if (!b.unlocked()) b.unlock();
        b.settle_and_scan();
        EXPECT_EQ(b.left_at_source(), 0);
        b.expect_every_protection_journalled();
    }
}

TEST_F(Burst, TheBurstIsRecordedInOneSaveBeforeAnyFileIsWiped) {
    // The single index save must happen while all five files are still at their source and all
    // five are in the index, so no file is wiped before the whole burst is recorded.
    int saves = 0;
    at_test_point = [&](std::string_view point) {
        if (point != "protect.index-saved") return;
        ++saves;
        EXPECT_EQ(left_at_source(), kFiles);
        EXPECT_EQ(static_cast<int>(index().size()), kFiles);
    };
    settle_and_scan();
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(left_at_source(), 0);
    expect_every_protection_journalled();
    // Each file's own entry, then the guard's, in the order the files were taken.
    std::vector<std::string> details;
    for (const auto& e : journal())
        if (e.kind == "protect") details.push_back(e.detail);
    ASSERT_EQ(details.size(), 2u * kFiles);
    // Entries come in pairs. Each "Sécurisé : name" is followed by the guard's line for the same
    // name, found by cutting after ": ". For "Sécurisé : f0.txt" that yields f0.txt.
    for (std::size_t i = 0; i < details.size(); i += 2)
        EXPECT_EQ(details[i + 1], "Protection automatique (dossier surveillé) : " + details[i].substr(details[i].find(": ") + 2));
}

TEST_F(Burst, APanicIsHandledAtOnceAndHidesTheWindow) {
    // A panic raised after the first blob is handled before the next file. One protection, one
    // hide, one panic event, locked as the last event, and a panic lock in the journal.
    after = [] { panic::panic_requested() = true; };
    settle_and_scan();
    EXPECT_EQ(protections, 1);
    EXPECT_EQ(window->hidden, 1);
    const auto names = event_names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "qm-panic"), 1);
    EXPECT_EQ(names.back(), "qm-locked");
    EXPECT_TRUE(journal_has("lock", "Verrouillé (panique)"));
}

TEST_F(Burst, LockedProgramsAreLookedAtBetweenFiles) {
    FakeProcesses procs;
    const fs::path prog = lock_a_program(procs);
    // Only after the first file does pid 4242 appear running the locked program. The expected
    // single suspend, app-lock event, lock and four files left show that the programs are checked
    // between files and that a catch ends the batch.
    after = [&] {
        if (protections != 1) return;
        procs.table = {{4242, prog}};  // started while the first file was protected
        clock.advance(1);
    };
    settle_and_scan();
    EXPECT_EQ(procs.calls, (std::vector<std::pair<std::uint32_t, bool>>{{4242, true}}));
    EXPECT_EQ(event_names().back(), "qm-app-lock");
    EXPECT_FALSE(unlocked());
    EXPECT_EQ(protections, 1);
    EXPECT_EQ(left_at_source(), kFiles - 1);
}

TEST_F(Burst, AStopEndsTheBatchAndLeavesTheRestForLater) {
    // The token reaches only the last pass of the first scan. Stopping after the first blob ends
    // that batch with the vault still open, and a second scan without the token takes the other
    // four.
    std::stop_source stop;
    after = [&] { stop.request_stop(); };
    settle_and_scan(stop.get_token());
    EXPECT_EQ(protections, 1);
    EXPECT_TRUE(unlocked());
    after = nullptr;
    settle_and_scan();
    EXPECT_EQ(left_at_source(), 0);
    expect_every_protection_journalled();
}

// ---- a step that throws ------------------------------------------------------

class ThrowingProcesses final : public platform::ProcessTable {
public:
    bool fail = true;
    std::vector<platform::ProcessEntry> table;
    std::vector<std::uint32_t> suspended;
    std::vector<platform::ProcessEntry> list() override {
        if (fail) throw fs::filesystem_error("/proc", std::make_error_code(std::errc::permission_denied));
        return table;
    }
    std::optional<platform::ProcessFacts> facts(std::uint32_t) override { return platform::ProcessFacts{1, 1}; }
    std::vector<std::string> arguments(std::uint32_t) override { return {}; }
    std::optional<fs::path> working_dir(std::uint32_t) override { return std::nullopt; }
    bool set_suspended(const platform::ProcessId& id, bool s) override {
        if (s) suspended.push_back(id.pid);
        return true;
    }
};

TEST_F(Burst, AThrowingStepIsNotedOnceAndTheGuardGoesOn) {
    // lock_a_program keeps the watched folder, so the folder step must go on while the programs
    // step throws on each of the four passes. The failure must appear in the journal exactly once.
    // Once listing works, the next pass, an even one, still suspends 4242, so the programs step
    // runs on every pass.
    ThrowingProcesses procs;
    const fs::path prog = lock_a_program(procs);
    const std::string noted = "Surveillance : erreur inattendue (applications verrouillées), la surveillance continue.";

    // The folders go on while the programs step throws on every pass.
    EXPECT_NO_THROW(settle_and_scan());
    EXPECT_EQ(left_at_source(), 0);
    const auto journal_now = journal();
    EXPECT_EQ(std::count_if(journal_now.begin(), journal_now.end(), [&](const auto& e) { return e.detail == noted; }),
              1);

    procs.fail = false;
    procs.table = {{4242, prog}};
    EXPECT_NO_THROW(watcher.pass());
    EXPECT_EQ(procs.suspended, std::vector<std::uint32_t>{4242});
}

TEST_F(Burst, AThrowingProtectionLeavesTheOtherFilesForTheNextScan) {
    // Throws from the hook at the first blob only. The fourth pass must swallow it and journal a
    // folder-step failure.
    at_test_point = [thrown = false](std::string_view point) mutable {
        if (point != "protect.blob-placed" || thrown) return;
        thrown = true;
        throw std::runtime_error("boom");
    };
    watcher.pass();
    watcher.pass();
    clock.advance(2);
    watcher.pass();
    EXPECT_NO_THROW(watcher.pass());
    EXPECT_TRUE(
        journal_has("fail", "Surveillance : erreur inattendue (dossiers surveillés), la surveillance continue."));

    // The file it threw on waits out the hour; the others are taken at once.
    settle_and_scan();
    EXPECT_EQ(left_at_source(), 1);
    expect_every_protection_journalled();
}

TEST_F(Burst, AThrowingProtectionKeepsTheFilesPlacedBeforeIt) {
    // The third blob throws. After one scan, the two files placed before it are recorded and
    // wiped, and the third and the two after it stay.
    at_test_point = [placed = 0](std::string_view point) mutable {
        if (point == "protect.blob-placed" && ++placed == 3) throw std::runtime_error("boom");
    };
    settle_and_scan();
    // The two before it are recorded, journalled and wiped; it and the rest stay.
    EXPECT_EQ(left_at_source(), kFiles - 2);
    expect_every_protection_journalled();
}

// ---- the hotkey text -------------------------------------------------------

TEST(HotkeyGrammar, ReadsTheOwnersText) {
    using panic::Hotkey;
    // Both Ctrl and Alt.
    constexpr std::uint32_t CA = panic::kModControl | panic::kModAlt;
    // The cases show several rules. Case and spaces around "+" do not matter, and empty pieces are
    // skipped. F1 to F24 run consecutively from 0x70, so F12 is 0x70 + 11 = 0x7B and F24 is 0x70 +
    // 23 = 0x87, and "meta" means Win. An Fn outside 1..24 that fits in 32 bits keeps the
    // modifiers with no key, while one of 2^32 or more, or a non-number, rejects the whole text. A
    // later key replaces an earlier one (A+B gives B), and unknown names are rejected.
    struct Case {
        const char* text;
        std::optional<Hotkey> want;
    } cases[] = {
        {"Ctrl+Alt+L", Hotkey{CA, 'L'}},
        {"ctrl + ALT + l", Hotkey{CA, 'L'}},
        {"Ctrl++Alt+L", Hotkey{CA, 'L'}},
        {"Ctrl+Alt+F12", Hotkey{CA, 0x7B}},
        {"Shift+Win+F1", Hotkey{panic::kModShift | panic::kModWin, 0x70}},
        {"control+meta+f24", Hotkey{panic::kModControl | panic::kModWin, 0x87}},
        {"Ctrl+F0", Hotkey{panic::kModControl, std::nullopt}},
        {"Ctrl+F25", Hotkey{panic::kModControl, std::nullopt}},
        {"Ctrl+F4294967295", Hotkey{panic::kModControl, std::nullopt}},
        {"Ctrl+F4294967296", std::nullopt},
        {"Ctrl+Fx", std::nullopt},
        {"Ctrl+F+1", Hotkey{panic::kModControl, '1'}},
        {"Ctrl+F-1", std::nullopt},
        {"Ctrl+A+B", Hotkey{panic::kModControl, 'B'}},
        {"Ctrl+Ctrl+7", Hotkey{panic::kModControl, '7'}},
        {"Ctrl+Space", std::nullopt},
        {"Ctrl+é", std::nullopt},
        {"L", Hotkey{0, 'L'}},
        {"Ctrl+Alt", Hotkey{CA, std::nullopt}},
        {"", Hotkey{0, std::nullopt}},
    };
    for (const auto& c : cases) EXPECT_EQ(panic::parse_hotkey(c.text), c.want) << c.text;
}


// ---- what the batch answered ---------------------------------------------------

TEST_F(Burst, AFileChangedAfterItsBlobWasPlacedIsNotedAndTakenAgainAtTheNextScan) {
    // Once the first blob is placed, a line goes at the end of every file:
    // the others are read in their new version, the first stays changed.
    at_test_point = [&, done = false](std::string_view point) mutable {
        if (point != "protect.blob-placed" || done) return;
        done = true;
        for (int i = 0; i < kFiles; ++i)
            if (fs::exists(folder / name(i))) std::ofstream(folder / name(i), std::ios::app) << "\nune ligne de plus";
    };
    settle_and_scan();
    at_test_point = nullptr;
    ASSERT_EQ(left_at_source(), 1);
    // Finds which of the five files is still at the source.
    int changed = 0;
    while (!fs::exists(folder / name(changed))) ++changed;
    EXPECT_TRUE(journal_has("fail", "Surveillance : « " + name(changed) +
                                        " » a été modifié après sa lecture : le coffre en garde la version d'avant, "
                                        "la nouvelle est restée à son emplacement et sera reprise au prochain passage."));

    // The next scan takes the new version, so the index holds six items, and the changed name
    // appears twice, once per version.
    settle_and_scan();
    EXPECT_EQ(left_at_source(), 0);
    const auto items = index();
    EXPECT_EQ(items.size(), static_cast<std::size_t>(kFiles + 1));
    EXPECT_EQ(std::count_if(items.begin(), items.end(), [&](const auto& e) { return e.name == name(changed); }), 2);
}

// The vault file's head changed by another program while the burst worked:
// the program puts its own file back before it records, every file is
// protected in the same scan, and the journal tells of the put-back once.
TEST_F(Burst, AVaultFileChangedDuringTheBurstIsPutBackAndEveryFileProtected) {
    // Flips one bit in the configuration region of the vault file while the burst is running. The
    // expected result is that all five files are still protected in the same scan and that exactly
    // one put-back entry is journalled.
    at_test_point = [&, done = false](std::string_view point) mutable {
        if (point != "protect.blob-placed" || done) return;
        done = true;
        EXPECT_TRUE(test::flip_bit(store::vault_file_path(state->store.dir), store::kConfigRegion.offset + 11));
    };
    settle_and_scan();
    at_test_point = nullptr;
    EXPECT_EQ(left_at_source(), 0);
    EXPECT_EQ(index().size(), static_cast<std::size_t>(kFiles));
    const auto entries = journal();
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [](const store::Entry& e) { return e.detail == store::kPutBackDetail; }),
              1);
    expect_every_protection_journalled();
}

TEST_F(Burst, AFullIndexTakesWhatFitsAndNotesTheRestOnceWithTheirCount) {
    constexpr int kRoom = 2;
    // Fills the index until only kRoom more entries fit, using the given item as filler. The test
    // expects one item already present afterwards, since the final size is 1 + kRoom.
    leave_index_room(kRoom, {"0123456789abcdef", crypto::new_id(), "", (folder / name(0)).string(), name(0),
                             crypto::ItemKind::File, 9, 1, 9'999'999'999, 9'999'999'999});
    const auto journal_before = journal().size();
    // Two files fit and are taken, and three stay. The three refusals give one failure line ending
    // " (3 fois)", not three lines, so the journal grows by 2×2 + 1 = 5 entries.
    settle_and_scan();
    EXPECT_EQ(left_at_source(), kFiles - kRoom);
    EXPECT_EQ(index().size(), 1u + kRoom);
    const std::string full = "Surveillance : Index non enregistré (" + std::string(crypto::kCapacityText) +
                             ") : l'original est conservé, rien n'a été effacé.";
    std::vector<std::string> failures;
    for (const auto& e : journal())
        if (e.kind == "fail") failures.push_back(e.detail);
    EXPECT_EQ(failures, std::vector<std::string>{full + " (" + std::to_string(kFiles - kRoom) + " fois)"});
    // Two protections with their two entries each, and the one note.
    EXPECT_EQ(journal().size(), journal_before + 2 * kRoom + 1);
}

}  // namespace
}  // namespace qm
